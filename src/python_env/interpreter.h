// Finding the Python interpreters the program may use: the data root's
// virtual environment (or the one a command names) and the runtime that
// ships with the server. No other interpreter is ever looked for.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"
#include "core/result.h"
#include "python_env/bundled_server.h"
#include "python_env/python_command.h"

namespace tallowick {

struct PythonCandidate {
  std::vector<std::string> command;
  std::string version_text;
  bool is_usable = false;

  static constexpr std::string_view json_name = "PythonCandidate";
  static constexpr auto json_fields() {
    return std::tuple{field("command", &PythonCandidate::command), field("versionText", &PythonCandidate::version_text),
                      field("isUsable", &PythonCandidate::is_usable)};
  }
};

struct PythonInstallResult {
  std::vector<std::string> python_command;
  std::string python_path;
  std::string install_dir;
  std::string asset_name;
  std::string tag;

  static constexpr std::string_view json_name = "PythonInstallResult";
  static constexpr auto json_fields() {
    return std::tuple{field("pythonCommand", &PythonInstallResult::python_command),
                      field("pythonPath", &PythonInstallResult::python_path),
                      field("installDir", &PythonInstallResult::install_dir),
                      field("assetName", &PythonInstallResult::asset_name), field("tag", &PythonInstallResult::tag)};
  }
};

// `<root>/venv/bin/python`.
std::filesystem::path root_venv_python_path();

// The shipped interpreter when it can import pip (a probe run each time).
std::optional<std::filesystem::path> find_bundled_python(const BundledServer& server);
// The same, with an error where the probe could not be started at all (the
// system's reason: the limit on processes reached, no memory), which a
// reinstall would not mend.
Result<std::optional<std::filesystem::path>> probe_bundled_python(const BundledServer& server);
// The error for a probe that could not be started.
std::string bundled_python_not_started_text(const std::string& reason);
// The root environment's interpreter when it exists (not probed), else
// find_bundled_python.
std::optional<std::filesystem::path> find_pip_python(const BundledServer& server);
// The interpreter for a virtual-environment folder: its own when it exists,
// else find_pip_python; the shipped runtime comes with its search path.
Result<ResolvedPython> resolve_python_for_venv(const BundledServer& server, const std::string& venv_dir);

// Python 3.11 or a later 3.x, as "--version" prints it ("Python 3.11.2").
bool is_supported_python_version(std::string_view text);
// The pieces between "." characters, empty ones included.
std::vector<std::string> split_version_text(std::string_view text);

// Commands.
std::vector<PythonCandidate> detect_python(const BundledServer& server);
Result<std::string> check_python_for_pip(const BundledServer& server);
// Reports the shipped runtime as the installed Python; both arguments are
// accepted and not used.
Result<PythonInstallResult> install_bundled_python(const BundledServer& server,
                                                   std::optional<std::string> python_series,
                                                   std::optional<std::string> log_path);

}  // namespace tallowick
