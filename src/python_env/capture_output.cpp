/*
 * Runs a command and merges what it printed into one text; a start failure becomes an error naming
 * the whole argument list.
 */
#include "python_env/capture_output.h"

#include "core/text.h"
#include "platform/process.h"

namespace tallowick {

Result<std::string> run_capture_output(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("empty command");
  platform::Command command{.program = argv[0], .args = {argv.begin() + 1, argv.end()}};
  auto output = platform::run_capture(std::move(command));
  if (!output) return fail("failed to run " + debug_text_list(argv) + ": " + output.error());
  // Trimming follows the joining, so only the ends lose white space: " out" and "err \n" give
  // "outerr".
  return std::string(trim(lossy_utf8(output->out) + lossy_utf8(output->err)));
}

}  // namespace tallowick
