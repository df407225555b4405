// The version of the server package `tallowick`: the version file that the
// installation puts beside the shipped server, else what the package itself
// says when an interpreter imports it.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"
#include "python_env/bundled_server.h"

namespace tallowick {

// `<server dir>/_internal/tallowick/_bundled_version.txt`.
std::filesystem::path bundled_version_file(const BundledServer& server);

// The trimmed version file when it holds anything; else the trimmed output
// of the interpreter for `venv_dir` printing `tallowick.__version__` (may be
// empty). Errors: the interpreter lookup's text, "get tallowick version
// failed: {}", "python failed: {status}\nstdout:\n{}\nstderr:\n{}".
Result<std::string> tallowick_version(const BundledServer& server, std::string venv_dir);

}  // namespace tallowick
