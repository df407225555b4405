/*
 * Resolves the interpreter for the folder, starts it as `-m <module>` followed by the caller's
 * arguments, and turns the captured output into the answer or an error.
 */
#include "python_env/module_runner.h"

#include "python_env/interpreter.h"
#include "python_env/python_command.h"

namespace tallowick {

Result<std::string> run_python_module(const BundledServer& server, const std::string& venv_dir,
                                      const std::string& module, const std::vector<std::string>& arguments,
                                      const std::vector<std::pair<std::string, std::string>>& environment) {
  auto python = resolve_python_for_venv(server, venv_dir);
  if (!python) return fail(std::move(python).error());
  std::vector<std::string> args = {"-m", module};
  args.insert(args.end(), arguments.begin(), arguments.end());
  // The caller's pairs are set after resolved_python_command has filled in the environment, so
  // they override any variable it chose.
  platform::Command command = resolved_python_command(*python, std::move(args), true);
  for (const auto& [name, value] : environment) command.env.set(name, value);

  auto output = platform::run_capture(std::move(command));
  // Only a child that could not be started ends up here. A non-zero exit or a signal is reported
  // by python_stdout_answer.
  if (!output) return fail("failed to run python: " + output.error());
  return python_stdout_answer(*output);
}

}  // namespace tallowick
