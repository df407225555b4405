/*
 * Removes one package with the environment's pip. Each step can fail the call. The order of checks
 * is fixed: NUL values first, then the completion and lock of the environment, then the
 * interpreter lookup, and only then the trimmed name. A missing interpreter is therefore reported
 * before an empty name.
 */
#include "python_env/pip_uninstall.h"

#include "core/exit_status.h"
#include "core/text.h"
#include "python_env/interpreter.h"
#include "python_env/pip_install.h"
#include "python_env/python_command.h"

namespace tallowick {

Result<std::string> pip_uninstall(const BundledServer& server, std::string venv_dir, std::string package_name) {
  if (auto refused = refuse_nul_values("pip_uninstall", {{"venvDir", &venv_dir}, {"packageName", &package_name}});
      !refused) {
    return fail(refused.error());
  }
  const auto held = hold_finished_environment(server, venv_dir);
  if (!held) return fail(held.error());
  auto python = resolve_python_for_venv(server, venv_dir);
  if (!python) return fail(std::move(python).error());
  const std::string name(trim(package_name));
  if (name.empty()) return fail("package_name is empty");
  if (auto refused = refuse_option_like("package name", name); !refused) return fail(refused.error());

  // The child gets no UTF-8 variables and the program's own stdin.
  platform::Command command = resolved_python_command(*python, {"-m", "pip", "uninstall", "-y", name}, false);
  command.in = platform::Stdio::inherit();
  command.ends_with_program = true;
  // `held` is the lock result. When no lock could be taken the child gets none. `held` lives until
  // return, so the environment stays locked for the whole pip run.
  command.inherited_lock = *held ? &(*held)->handle() : nullptr;
  auto status = platform::run_wait(command);
  if (!status) return fail("pip uninstall failed to start: " + status.error());
  // Only the exit status decides; pip's warnings do not make the call fail.
  if (!status->success()) return fail("pip uninstall failed: " + exit_status_text(*status));
  return std::string("ok");
}

}  // namespace tallowick
