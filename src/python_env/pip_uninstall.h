// Removing one package from a virtual environment with pip.
#pragma once

#include <string>

#include "core/result.h"
#include "python_env/bundled_server.h"

namespace tallowick {

// Runs `pip uninstall -y <name>` (the name trimmed) with this program's own
// standard streams and answers "ok". Errors: the interpreter lookup's text,
// "package_name is empty", a name that begins with "-", "pip uninstall
// failed to start: {}", "pip uninstall failed: <exit status>", and those of
// hold_finished_environment, which completes first an environment whose
// creation was cut short.
Result<std::string> pip_uninstall(const BundledServer& server, std::string venv_dir, std::string package_name);

}  // namespace tallowick
