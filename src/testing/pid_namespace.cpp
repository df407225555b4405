/*
 * Runs a gtest case a second time inside a fresh PID namespace, optionally with its own network,
 * by starting the test binary again under unshare. The outer run first probes with `true`. It then
 * runs only the current test again with a marker variable set, and takes that run's exit code or
 * skip as its own result. The inner run sees the marker, checks that it is pid 1 with its own
 * /proc, and brings up the loopback when the network marker is set.
 */
#include "testing/pid_namespace.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/process_info.h"
#include "testing/fixtures.h"

namespace tallowick::testing {

namespace {

// GTEST_SKIP returns from the function it is in, which must return void, so it lives here and the
// caller returns false itself.
void skip_test(const std::string& why) { GTEST_SKIP() << why; }

constexpr const char* kOwnNetworkMark = "TALLOWICK_OWN_NETWORK";

// A new network namespace starts with its loopback down.
bool bring_up_loopback() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq req{};
  // Copying at most IFNAMSIZ-1 bytes keeps the zeroed last byte as the name's terminator.
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  // The flags are read first, so the set only adds UP and RUNNING to the flags already there.
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
  if (up) {
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
    up = ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
  }
  ::close(fd);
  return up;
}

}  // namespace

std::vector<std::string> in_new_pid_namespace(const std::vector<std::string>& argv, Network network) {
  // --fork makes the command pid 1 of the new namespace, --mount-proc gives it its own /proc, and
  // --kill-child ends it when unshare itself dies.
  std::vector<std::string> command = {"unshare", "--pid", "--fork", "--mount-proc", "--kill-child"};
  if (network == Network::Own) command.push_back("--net");
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

bool inside_own_pid_namespace() {
  if (platform::current_pid() != 1) return false;
  // A /proc of the outer namespace would name this process by its outer pid.
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self", ec) == "1" && !ec;
}

std::string pid_namespace_unavailable_reason(Network network) {
  try {
    // A failing `true` run gives the reason, and so does a runtime_error from run_tool.
    const ToolRun probe = run_tool(in_new_pid_namespace({"true"}, network));
    if (probe.exit_code == 0) return "";
    return "no PID namespace on this machine (unshare: exit " + std::to_string(probe.exit_code) + ", " + probe.err +
           ")";
  } catch (const std::runtime_error& e) {
    return std::string("no PID namespace on this machine (") + e.what() + ")";
  }
}

bool run_in_own_pid_namespace(Network network) {
  if (std::getenv(kPidNamespaceMark) != nullptr) {
    if (!inside_own_pid_namespace()) {
      ADD_FAILURE() << "not in a PID namespace of its own: refusing to go on";
      return false;
    }
    if (std::getenv(kOwnNetworkMark) != nullptr && !bring_up_loopback()) {
      ADD_FAILURE() << "cannot bring up the loopback of the test's own network";
      return false;
    }
    return true;
  }
  if (const std::string why = pid_namespace_unavailable_reason(network); !why.empty()) {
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
  EnvChanges mark = {{kPidNamespaceMark, "1"}};
  // The network mark is set only for Network::Own, so the inner run brings up the loopback only
  // when it has a network of its own.
  if (network == Network::Own) mark[kOwnNetworkMark] = "1";
  const ToolRun run = run_tool(in_new_pid_namespace({exe->string(), "--gtest_filter=" + filter}, network), mark);
  if (run.exit_code != 0) {
    ADD_FAILURE() << "in its PID namespace (exit " << run.exit_code << "):\n" << run.out << run.err;
  } else if (run.out.find("[  SKIPPED ]") != std::string::npos) {
    skip_test("skipped in its PID namespace:\n" + run.out);
  }
  // Always false in the outer run, so the test body never runs outside the namespace.
  return false;
}

}  // namespace tallowick::testing
