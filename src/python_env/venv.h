// Creating the virtual environment from the Python runtime that ships with
// the server.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "python_env/bundled_server.h"

namespace tallowick {

// Lies in a folder while this program's Python creates an environment there.
inline constexpr const char* kVenvCreatingMarker = ".tallowick-venv-creating";

// Answers `venv_dir` unchanged once something exists there; otherwise runs
// the shipped runtime's `-m venv <venv_dir>` (with this program's own
// standard streams). A creation that fails removes what it left, and one cut
// short (the program killed, or Python ended by a signal, as the program's
// end ends it) leaves kVenvCreatingMarker in the folder, so that the next call
// does not take a broken environment for a finished one: it runs Python there
// again.
// Where nothing exists yet, an empty path, one that begins with "-" (venv
// would take it for an option), one holding NUL and one with a ".." after
// a name that is missing or a link (where Python and the system would reach
// different folders) are refused before anything runs.
// Errors: "invalid venv folder: …", "安装包内置 Python 不可用，请重新安装 Tallowick",
// "failed to create venv: {}", "venv creation failed".
Result<std::string> create_venv_blocking(const BundledServer& server, std::string venv_dir);

// The command: the interface's proposed interpreter is accepted and not
// used; the environment always comes from the shipped runtime.
Result<std::string> create_venv(const BundledServer& server, std::vector<std::string> python_command,
                                std::string venv_dir);

}  // namespace tallowick
