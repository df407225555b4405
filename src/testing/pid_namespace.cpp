#include "testing/pid_namespace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/process_info.h"
#include "testing/fixtures.h"

namespace tallowick::testing {

namespace {

void skip_test(const std::string& why) { GTEST_SKIP() << why; }

}  // namespace

std::vector<std::string> in_new_pid_namespace(const std::vector<std::string>& argv) {
  std::vector<std::string> command = {"unshare", "--pid", "--fork", "--mount-proc", "--kill-child"};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

bool inside_own_pid_namespace() {
  if (platform::current_pid() != 1) return false;
  // A /proc of the outer namespace would name this process by its outer pid.
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self", ec) == "1" && !ec;
}

std::string pid_namespace_unavailable_reason() {
  try {
    const ToolRun probe = run_tool(in_new_pid_namespace({"true"}));
    if (probe.exit_code == 0) return "";
    return "no PID namespace on this machine (unshare: exit " + std::to_string(probe.exit_code) + ", " + probe.err +
           ")";
  } catch (const std::runtime_error& e) {
    return std::string("no PID namespace on this machine (") + e.what() + ")";
  }
}

bool run_in_own_pid_namespace() {
  if (std::getenv(kPidNamespaceMark) != nullptr) {
    if (inside_own_pid_namespace()) return true;
    ADD_FAILURE() << "not in a PID namespace of its own: refusing to go on";
    return false;
  }
  if (const std::string why = pid_namespace_unavailable_reason(); !why.empty()) {
    skip_test(why);
    return false;
  }
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
  const auto exe = platform::current_exe_path();
  if (!exe) {
    ADD_FAILURE() << "cannot find the test's own executable";
    return false;
  }
  const ToolRun run =
      run_tool(in_new_pid_namespace({exe->string(), "--gtest_filter=" + filter}), {{kPidNamespaceMark, "1"}});
  if (run.exit_code != 0) {
    ADD_FAILURE() << "in its PID namespace (exit " << run.exit_code << "):\n" << run.out << run.err;
  } else if (run.out.find("[  SKIPPED ]") != std::string::npos) {
    skip_test("skipped in its PID namespace:\n" + run.out);
  }
  return false;
}

}  // namespace tallowick::testing
