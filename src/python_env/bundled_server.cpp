/*
 * Derives the shipped server's folder from the running executable's folder, and from it the
 * runtime home `_internal` and the interpreter path inside it.
 */
#include "python_env/bundled_server.h"

#include "platform/process_info.h"

namespace tallowick {

namespace fs = std::filesystem;

BundledServer bundled_server_of_program() { return {platform::current_exe_dir() / "resources" / "tallowick-server"}; }

fs::path bundled_runtime_home(const BundledServer& server) { return server.dir / "_internal"; }
fs::path bundled_python_path(const BundledServer& server) { return bundled_runtime_home(server) / "python"; }

}  // namespace tallowick
