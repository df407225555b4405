/*
 * Answers the server package's version. The version file under the shipped runtime's home is used
 * when it is readable, valid UTF-8 and not blank after trimming. Otherwise the venv folder is
 * checked for a NUL, an interpreter is resolved for it, and that interpreter runs with UTF-8 I/O
 * to print `tallowick.__version__`.
 */
#include "python_env/server_version.h"

#include "core/text.h"
#include "platform/file_io.h"
#include "python_env/bundled_server.h"
#include "python_env/interpreter.h"
#include "python_env/python_command.h"

namespace tallowick {

std::filesystem::path bundled_version_file(const BundledServer& server) {
  return bundled_runtime_home(server) / "tallowick" / "_bundled_version.txt";
}

Result<std::string> tallowick_version(const BundledServer& server, std::string venv_dir) {
  // A missing, unreadable, invalid or blank file falls through to the interpreter instead of
  // failing.
  if (auto text = platform::read_file(bundled_version_file(server)); text && is_valid_utf8(*text)) {
    const std::string version(trim(*text));
    if (!version.empty()) return version;
  }

  // The NUL check runs before the lookup, so a path the system would cut short is never resolved
  // to another interpreter.
  if (auto refused = refuse_nul_values("tallowick_version", {{"venvDir", &venv_dir}}); !refused) {
    return fail(refused.error());
  }
  auto python = resolve_python_for_venv(server, venv_dir);
  if (!python) return fail(std::move(python).error());
  auto output = platform::run_capture(
      resolved_python_command(*python, {"-c", "import tallowick; print(getattr(tallowick,'__version__',''))"}, true));
  if (!output) return fail("get tallowick version failed: " + output.error());
  return python_stdout_answer(*output);
}

}  // namespace tallowick
