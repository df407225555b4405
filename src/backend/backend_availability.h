// Which program a service start would run: the shipped server executable or
// the virtual environment's interpreter.
#pragma once

#include <string>

#include "core/json.h"

namespace tallowick {

struct BackendAvailability {
  bool bundled = false;     // something exists at the shipped executable's path
  bool venv_ready = false;  // something exists at the interpreter's path
  std::string exe_path;     // what a start would run; "" when neither
  std::string bundled_checked;
  std::string venv_checked;

  Json to_json() const;
};

// Looks at the file system only, and writes one "[backend-check]" line to
// standard error. Never fails.
BackendAvailability check_backend_availability(std::string venv_dir);

}  // namespace tallowick
