// Runs `<python> -m <module> <arguments>` for a virtual-environment folder and
// answers the child's trimmed standard output: the runner of the server
// bridge's sub-commands.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "python_env/bundled_server.h"

namespace tallowick {

// `environment` pairs are set on the child last, in order, and win over the
// runner's own variables. Errors: the interpreter lookup's text,
// "failed to run python: {}", or
// "python failed: {status}\nstdout:\n{out}\nstderr:\n{err}".
Result<std::string> run_python_module(const BundledServer& server, const std::string& venv_dir,
                                      const std::string& module, const std::vector<std::string>& arguments,
                                      const std::vector<std::pair<std::string, std::string>>& environment);

}  // namespace tallowick
