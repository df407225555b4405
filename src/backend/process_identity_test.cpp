/*
 * Tests the process identity checks on real children of the BackendTest fixture: a plain sleep,
 * copies of /bin/sleep under the server's name, and python3 children with chosen arguments. Most
 * cases check is_process_alive, is_backend_image and is_our_backend_process side by side, so the
 * start-time match and the image match are each seen to decide ownership alone. The kill and
 * autostart log tests use the fixture's temporary root as well.
 */
#include "backend/process_identity.h"

#include <gtest/gtest.h>

#include "backend/autostart_log.h"
#include "backend/test_fixture.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

using ProcessIdentityTest = BackendTest;

TEST_F(ProcessIdentityTest, StartTimeWithinFiveSecondsOrTheServerImageMakesAProcessOurs) {
  const std::uint32_t sleep = start_sleep().pid();
  const auto created = platform::process_start_unix_secs(sleep);
  ASSERT_TRUE(created);
  EXPECT_TRUE(is_process_alive(sleep));
  EXPECT_FALSE(is_backend_image(sleep));
  // With started_at 0 the start-time step is skipped, so the sleep is judged by
  // runs_backend_image, and its name holds neither "tallowick-server" nor "python".
  EXPECT_FALSE(is_our_backend_process(0, sleep)) << "no start time: judged by its image";
  EXPECT_TRUE(is_our_backend_process(*created, sleep));
  // The difference is taken as an absolute value and the bound is inclusive: 5 either way passes,
  // 6 fails.
  EXPECT_TRUE(is_our_backend_process(*created + 5, sleep));
  EXPECT_TRUE(is_our_backend_process(*created - 5, sleep));
  EXPECT_FALSE(is_our_backend_process(*created + 6, sleep));
  EXPECT_FALSE(is_our_backend_process(*created - 3600, sleep));

  // The image's name, not the truncated command name of the kernel.
  const fs::path server = tmp / "tallowick-server";
  fs::copy_file("/bin/sleep", server);
  // This child behaves like sleep but carries the server's file name, so only the image test makes
  // it ours; a started_at of 1 is far from its real start and it still passes.
  const std::uint32_t image = start({.program = server, .args = {"600"}}).pid();
  EXPECT_TRUE(is_backend_image(image));
  EXPECT_TRUE(is_our_backend_process(0, image));
  EXPECT_TRUE(is_our_backend_process(1, image));

  // Neither pid can name a process, so every check fails at the liveness step before any name is
  // read.
  for (std::uint32_t dead : {0u, platform::pid_max() + 1}) {
    EXPECT_FALSE(is_process_alive(dead));
    EXPECT_FALSE(is_our_backend_process(0, dead));
    EXPECT_FALSE(is_backend_image(dead));
  }
}

TEST_F(ProcessIdentityTest, APythonProcessIsOursWhenItsCommandLineNamesTheProduct) {
  struct Case {
    std::string argument;
    bool ours;
  };
  // The U+0130 case must stay false: ascii_lowercase leaves its bytes unchanged, so "tallowick"
  // never appears.
  const std::vector<Case> cases = {
      {"-m tallowick.main serve", true},
      {"TALLOWICK.MAIN SERVE", true},
      {"/home/u/.Tallowick/venv", true},
      {"TALLOWIC\u212A", true},  // the Kelvin sign lower-cases to "k"
      {"tallow ick", false},
      {"TALLOW\u0130CK", false},
  };
  for (const auto& c : cases) {
    auto& child = start({.program = "/usr/bin/python3", .args = {"-c", "import time; time.sleep(600)", c.argument}});
    wait_for_cmdline(child.pid());
    EXPECT_EQ(is_backend_image(child.pid()), c.ours) << c.argument;
    EXPECT_EQ(is_our_backend_process(0, child.pid()), c.ours) << c.argument;
    auto line = query_process_command_line(child.pid());
    ASSERT_TRUE(line);
    // The arguments are joined with single spaces, so the script's own spaces look no different
    // from argument boundaries.
    EXPECT_EQ(*line, "/usr/bin/python3 -c import time; time.sleep(600) " + c.argument);
  }
}

TEST_F(ProcessIdentityTest, ListsTheUsersImagesLowerCased) {
  const fs::path server = tmp / "Tallowick-Server";
  fs::copy_file("/bin/sleep", server);
  const std::uint32_t pid = start({.program = server, .args = {"600"}}).pid();
  auto images = list_process_images();
  auto it = std::find_if(images.begin(), images.end(), [&](auto& i) { return i.first == pid; });
  ASSERT_NE(it, images.end());
  // The mixed-case file name comes back with A-Z lowered.
  EXPECT_EQ(it->second, "tallowick-server");
  EXPECT_TRUE(is_backend_image(pid));
}

TEST_F(ProcessIdentityTest, KillEndsALiveProcessAndAcceptsOneThatIsGone) {
  // Pid 0 returns success before any process is looked at.
  EXPECT_TRUE(kill_process(0));
  auto& child = start_sleep();
  const std::uint32_t pid = child.pid();
  ASSERT_TRUE(kill_process(pid));
  auto status = child.wait();
  ASSERT_TRUE(status);
  // Signaled shows the kill ended it, not sleep running out.
  EXPECT_EQ(status->kind, ExitStatus::Kind::Signaled);
  // The reaped pid is no longer alive, so the failed kill still counts as success.
  EXPECT_TRUE(kill_process(pid)) << "already ended";
  EXPECT_TRUE(kill_process(platform::pid_max() + 1));
}

TEST_F(ProcessIdentityTest, StartLogAppendsOneLinePerMessage) {
  append_autostart_log("[service_start] called: ws=w1, venv=");
  append_autostart_log("第二行");
  const std::string log = testing::read_text(root / "logs" / "autostart.log");
  const auto first_end = log.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  EXPECT_TRUE(log.starts_with("[")) << log;
  EXPECT_TRUE(log.substr(0, first_end).ends_with("] [service_start] called: ws=w1, venv=")) << log;
  EXPECT_TRUE(log.ends_with("] 第二行\n")) << log;

  // A logs folder that cannot be made: nothing happens, nothing is reported.
  testing::ScopedEnv other_root("TALLOWICK_ROOT", (tmp / "blocked").string());
  // A file where the logs folder should be makes the folder impossible to create; the unchanged
  // file shows the append left it alone.
  testing::write_text(tmp / "blocked" / "logs", "a file");
  append_autostart_log("lost");
  EXPECT_EQ(testing::read_text(tmp / "blocked" / "logs"), "a file");
}

}  // namespace
}  // namespace tallowick
