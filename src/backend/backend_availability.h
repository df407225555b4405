// Which program a service start would run: the shipped server executable or
// the virtual environment's interpreter.
#pragma once

#include <string>

#include "core/json_record.h"
#include "python_env/bundled_server.h"

namespace tallowick {

struct BackendAvailability {
  bool bundled = false;     // something exists at the shipped executable's path
  bool venv_ready = false;  // the interpreter's path exists and the environment holds the server
  std::string exe_path;     // what a start would run; "" when neither
  std::string bundled_checked;
  std::string venv_checked;

  static constexpr std::string_view json_name = "BackendAvailability";
  static constexpr auto json_fields() {
    return std::tuple{field("bundled", &BackendAvailability::bundled),
                      field("venvReady", &BackendAvailability::venv_ready),
                      field("exePath", &BackendAvailability::exe_path),
                      field("bundledChecked", &BackendAvailability::bundled_checked),
                      field("venvChecked", &BackendAvailability::venv_checked)};
  }
};

// Looks at the file system only, and writes one "[backend-check]" line to
// standard error. Never fails.
BackendAvailability check_backend_availability(const BundledServer& server, std::string venv_dir);

}  // namespace tallowick
