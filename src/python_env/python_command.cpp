/*
 * Builds the command for a resolved interpreter, refuses values holding a NUL before they can
 * reach a child, and turns a child's captured output into an answer or an error text. Callers such
 * as tallowick_version use them in that order: refuse_nul_values on their inputs, then
 * resolved_python_command, then python_stdout_answer.
 */
#include "python_env/python_command.h"

#include "core/command_table.h"
#include "core/exit_status.h"
#include "core/text.h"
#include "platform/system_text.h"
#include "python_env/inherited_python_env.h"

namespace tallowick {

platform::Command resolved_python_command(const ResolvedPython& python, std::vector<std::string> args,
                                          bool utf8_io) {
  platform::Command command{.program = python.python, .args = std::move(args)};
  // Clearing must come first because it removes PYTHONPATH; the interpreter's own PYTHONPATH is
  // set after it.
  clear_inherited_python_env(command);
  if (utf8_io) {
    command.env.set("PYTHONUTF8", "1");
    command.env.set("PYTHONIOENCODING", "utf-8");
  }
  if (python.pythonpath) command.env.set("PYTHONPATH", *python.pythonpath);
  return command;
}

Result<void> refuse_nul_values(std::string_view command,
                               std::initializer_list<std::pair<std::string_view, const std::string*>> values) {
  // Pairs are checked in the order given, and the first value holding a NUL fails; null pointers
  // are skipped.
  for (const auto& [key, value] : values) {
    if (value != nullptr && platform::holds_nul(*value)) {
      return fail(command_detail::decoding_error(key, command, platform::kValueForChildHoldsNul));
    }
  }
  return ok();
}

Result<std::string> python_stdout_answer(const platform::Output& output) {
  if (!output.status.success()) {
    // The failure text keeps both streams lossily decoded and untrimmed, so an empty stdout leaves
    // "stdout:\n\nstderr:".
    return fail("python failed: " + exit_status_text(output.status) + "\nstdout:\n" + lossy_utf8(output.out) +
                "\nstderr:\n" + lossy_utf8(output.err));
  }
  return std::string(trim(lossy_utf8(output.out)));
}

}  // namespace tallowick
