#include "platform/process_info.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/clock.h"
#include "platform/process.h"
#include "testing/fixtures.h"

namespace tallowick::platform {
namespace {

TEST(ProcessInfo, PidsOutsideTheValidRangeAreDeadAndNeverSignalled) {
  const std::uint32_t max = pid_max();
  for (std::uint32_t pid : {0u, max + 1, 0xFFFFFFFFu}) {
    EXPECT_FALSE(is_valid_pid(pid)) << pid;
    EXPECT_FALSE(pid_is_alive(pid)) << pid;
    auto r = kill_pid(pid);
    ASSERT_FALSE(r) << pid;
    EXPECT_EQ(r.error(), "invalid pid " + std::to_string(pid));
  }
  EXPECT_TRUE(is_valid_pid(1));
  EXPECT_TRUE(pid_is_alive(1)) << "init lives, even when we may not signal it";
}

TEST(ProcessInfo, FactsAboutAChild) {
  testing::TempDir dir;
  // A copy of sleep under a name with blanks and parentheses, which the
  // stat line's command field must not confuse.
  const auto exe = dir / "tallowick-server (x) y";
  std::filesystem::copy_file("/bin/sleep", exe);
  const auto before = unix_seconds();
  auto child = spawn(Command{.program = exe, .args = {"60", "1"}});
  ASSERT_TRUE(child) << child.error();
  const auto pid = child->pid();

  EXPECT_TRUE(pid_is_alive(pid));
  EXPECT_EQ(process_exe_name(pid), "tallowick-server (x) y");
  // The kernel fills the argument vector just after the spawn returns.
  auto cmdline = process_cmdline(pid);
  for (int i = 0; i < 200 && cmdline && cmdline->empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cmdline = process_cmdline(pid);
  }
  EXPECT_EQ(cmdline, (std::vector<std::string>{exe.string(), "60", "1"}));
  EXPECT_EQ(process_uid(pid), static_cast<std::uint32_t>(::getuid()));
  auto started = process_start_unix_secs(pid);
  ASSERT_TRUE(started);
  // Boot time is known to the second only.
  EXPECT_LE(*started, unix_seconds() + 1);
  EXPECT_GE(*started + 2, before);

  auto listed = list_user_processes();
  auto it = std::find_if(listed.begin(), listed.end(), [&](const auto& e) { return e.pid == pid; });
  ASSERT_NE(it, listed.end());
  EXPECT_EQ(it->exe_name, "tallowick-server (x) y");
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(), [](auto& a, auto& b) { return a.pid < b.pid; }));
  // Only the processes whose name is wanted.
  auto named = list_user_processes([](std::string_view name) { return name == "tallowick-server (x) y"; });
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].pid, pid);

  // Replacing the file marks the link " (deleted)"; the name stays.
  std::filesystem::remove(exe);
  EXPECT_EQ(process_exe_name(pid), "tallowick-server (x) y");

  ASSERT_TRUE(kill_pid(pid));
  for (int i = 0; i < 200 && pid_is_alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(pid_is_alive(pid)) << "a killed child not yet reaped is a zombie, and dead";
  EXPECT_TRUE(child->wait());
  EXPECT_FALSE(process_exe_name(pid));
  EXPECT_FALSE(process_cmdline(pid));
}

TEST(ProcessInfo, OwnExecutable) {
  auto exe = current_exe_path();
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->filename(), "platform_tests");
}

// A program replaced on disk while it runs, as an upgrade replaces it, is
// still named by the path it was started from: that is where its successor
// is started (at login, say). A copy of this test program, started below,
// waits until it has been replaced and then says what it finds.
TEST(ProcessInfo, OwnExecutableReplacedWhileItRuns) {
  namespace fs = std::filesystem;
  if (std::getenv("TALLOWICK_TEST_REPLACED_EXE") != nullptr) {
    for (int i = 0; i < 600 && !fs::read_symlink("/proc/self/exe").native().ends_with(" (deleted)"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::printf("exe=%s\n", current_exe_path().value_or("none").c_str());
    return;
  }
  testing::TempDir dir;
  const fs::path copy = dir / "copy of the tests";
  fs::copy_file(*current_exe_path(), copy);
  Command command{.program = copy, .args = {"--gtest_filter=ProcessInfo.OwnExecutableReplacedWhileItRuns"}};
  command.env.set("TALLOWICK_TEST_REPLACED_EXE", "1");
  command.out = Stdio::pipe();
  auto child = spawn(command);
  ASSERT_TRUE(child) << child.error();
  fs::copy_file(*current_exe_path(), dir / "successor");
  fs::rename(dir / "successor", copy);
  const auto said = child->take_stdout()->read_to_end();
  ASSERT_TRUE(child->wait());
  ASSERT_TRUE(said);
  EXPECT_NE(said->find("exe=" + copy.string() + "\n"), std::string::npos) << *said;
}

}  // namespace
}  // namespace tallowick::platform
