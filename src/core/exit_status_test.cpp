/*
 * Checks exit_status_text on its decimal, hex and signal forms, with 0x7FFFFFFF and 0xC0000005 on
 * either side of the top-bit boundary and -1 shown as its 32-bit pattern.
 */
#include "core/exit_status.h"

#include <gtest/gtest.h>

namespace tallowick {
namespace {

TEST(ExitStatusText, DecimalHexOrSignal) {
  const std::pair<ExitStatus, std::string> cases[] = {
      {ExitStatus::exited(0), "exit code: 0"},
      {ExitStatus::exited(2), "exit code: 2"},
      {ExitStatus::exited(255), "exit code: 255"},
      {ExitStatus::exited(0x7FFFFFFF), "exit code: 2147483647"},
      {ExitStatus::exited(0xC0000005), "exit code: 0xc0000005"},
      {ExitStatus::exited(-1), "exit code: 0xffffffff"},
      {ExitStatus::signaled(9), "signal: 9"},
  };
  for (const auto& [status, want] : cases) EXPECT_EQ(exit_status_text(status), want);
}

}  // namespace
}  // namespace tallowick
