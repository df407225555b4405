// The setup step of the real program under a private Xvfb: the maintenance
// run of the command line, the start-up housekeeping, the launch-at-login
// repair and the automatic start of the current workspace's server.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/exit_status.h"
#include "platform/file_io.h"
#include "testing/desktop.h"
#include "testing/loopback_http_server.h"
#include "testing/session_bus.h"
#include "testing/webdriver.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::DesktopHome;
using testing::eventually;
using testing::XvfbDisplay;

// Path of the launch-at-login entry, relative to the test home; tests plant a FIFO or chosen
// content there to see how start-up treats it.
constexpr const char* kEntry = ".config/autostart/com.tallowick.dunmarrow.desktop";

// Starts the real program binary in the given home, with any extra environment changes on top; a
// program that runs on must be killed and waited for by the caller.
platform::Child start_desktop(const DesktopHome& home, std::vector<std::string> args,
                              const testing::EnvChanges& env = {}) {
  return testing::start_program(home, "tallowick-desktop", std::move(args), env);
}

// Reads the whole captured stderr anew on each call, so lines written since the last call show up.
std::string stderr_of(const DesktopHome& home) { return testing::read_text(home.stderr_file()); }

// Ends a program that runs on; answers whether it had ended by itself.
bool ended_by_itself(platform::Child& program, std::string& status) {
  const auto ended = testing::ended_within(program);
  // The status text is filled in either way so that a failed assertion can print it; "still
  // running" marks a program that had to be ended.
  status = ended ? exit_status_text(*ended) : "still running";
  return ended.has_value();
}

TEST(SetupStep, TheMaintenanceRunCleansTheNamedFoldersAndEnds) {
  XvfbDisplay display;
  testing::PrivateSessionBus bus;
  testing::FakeBusService watcher(bus, testing::status_notifier_watcher_spec());
  struct Case {
    std::vector<std::string> args;
    bool venv_removed;
    bool runtime_removed;
    bool ends;
  };
  // In the second case, a name that comes after another option is not cleaned, so runtime is kept;
  // in the third, neither name is taken as a maintenance run, so the program starts as usual,
  // builds its tray and removes nothing.
  const Case cases[] = {
      {{"--clean-env", "venv", "runtime"}, true, true, true},
      {{"--clean-env", "venv", "--first-run", "runtime"}, true, false, true},
      {{"--clean-env", "VENV", "all"}, false, false, false},
  };
  for (const auto& c : cases) {
    // In the second case c.args[2] is "--first-run", which still tells the cases apart.
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    DesktopHome home(display);
    // Each folder gets a child, so removing it has to take the whole tree and not just an empty
    // directory.
    fs::create_directories(home.data_root() / "venv" / "bin");
    fs::create_directories(home.data_root() / "runtime" / "python");
    // The bus address points the program at the private bus, where the fake watcher sees any tray
    // registration.
    auto program = start_desktop(home, c.args, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    if (!c.ends) {
      // A normal start: its tray registers with the session's tray.
      EXPECT_TRUE(watcher.wait_for_calls(1));
      (void)program.kill();
      (void)program.wait();
    } else {
      std::string status;
      ASSERT_TRUE(ended_by_itself(program, status));
      EXPECT_EQ(status, "exit code: 0");
      EXPECT_NE(stderr_of(home).find("Clean env: 已清理: venv"), std::string::npos) << stderr_of(home);
    }
    EXPECT_EQ(fs::exists(home.data_root() / "venv"), !c.venv_removed);
    EXPECT_EQ(fs::exists(home.data_root() / "runtime"), !c.runtime_removed);
  }
  // The watcher lives across all cases, so exactly one call means only the normal start registered
  // a tray.
  EXPECT_EQ(watcher.calls().size(), 1u) << "a maintenance run built a tray";
}

// An unreadable state.json is reported and start-up goes on; without
// autoStartBackend the launch-at-login entry is never looked at (a FIFO
// there would be answered with an error line), and with no current workspace
// the automatic start only says why it skipped.
TEST(SetupStep, BrokenStateAndNoWorkspaceStillStart) {
  XvfbDisplay display;
  DesktopHome home(display);
  // Invalid JSON, so that reading the state fails and the migration's error path runs.
  testing::write_text(home.data_root() / "state.json", "{garbage");
  fs::create_directories((home.dir() / kEntry).parent_path());
  ASSERT_EQ(::mkfifo((home.dir() / kEntry).c_str(), 0600), 0);
  auto program = start_desktop(home, {});
  // The auto-start line is written only once the automatic start has decided, so stderr is read
  // after that point.
  ASSERT_TRUE(eventually([&] {
    return testing::read_text(home.data_root() / "logs" / "autostart.log").find("[auto-start]") != std::string::npos;
  }));
  EXPECT_NE(testing::read_text(home.data_root() / "logs" / "autostart.log")
                .find("] [auto-start] skipped: no current_workspace_id in state\n"),
            std::string::npos);
  const std::string err = stderr_of(home);
  EXPECT_NE(err.find("Config migration error: "), std::string::npos) << err;
  EXPECT_EQ(err.find("Auto-start"), std::string::npos) << err;
  // try_wait yields an optional inside an optional; an outer value holding an empty inner one
  // means the program still runs.
  auto running = program.try_wait();
  EXPECT_TRUE(running && !running->has_value()) << "start-up did not go on";
  (void)program.kill();
  (void)program.wait();
}

TEST(SetupStep, AMissingLaunchAtLoginEntryIsWrittenAgain) {
  XvfbDisplay display;
  // Each case pairs the entry's earlier content with the stderr line expected; an empty string
  // leaves no file, and "fifo" plants a FIFO instead.
  const std::pair<const char*, const char*> cases[] = {
      {"", "Auto-start self-repair: registry entry missing, re-enabling...\n"},
      {"[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n",
       "Auto-start self-repair: registry entry missing, re-enabling...\n"},
      // Left by an install of the program elsewhere, removed since.
      {"[Desktop Entry]\nType=Application\nExec=/opt/old-install/tallowick-desktop --background\n",
       "Auto-start self-repair: registry entry missing, re-enabling...\n"},
      {"fifo", "Auto-start check failed: "},
  };
  for (const auto& [entry, line] : cases) {
    SCOPED_TRACE(entry);
    DesktopHome home(display);
    // With autoStartBackend on, the program checks the launch-at-login entry at start.
    testing::write_text(home.data_root() / "state.json", R"({"autoStartBackend": true})");
    const fs::path path = home.dir() / kEntry;
    fs::create_directories(path.parent_path());
    if (std::string(entry) == "fifo") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else if (*entry != '\0') {
      testing::write_text(path, entry);
    }
    auto program = start_desktop(home, {});
    ASSERT_TRUE(eventually([&] { return stderr_of(home).find(line) != std::string::npos; })) << stderr_of(home);
    if (std::string(entry) != "fifo") {
      // The rewritten entry must run the canonical path of the binary that was started, with
      // --background, whatever it named before.
      const std::string program_line = "Exec=" + fs::canonical(testing::build_dir() / "tallowick-desktop").string() + " --background\n";
      EXPECT_TRUE(eventually([&] { return testing::read_text(path).find(program_line) != std::string::npos; }))
          << testing::read_text(path);
      // A rewritten entry must no longer carry the Hidden flag it had.
      EXPECT_EQ(testing::read_text(path).find("Hidden=true"), std::string::npos) << testing::read_text(path);
    }
    (void)program.kill();
    (void)program.wait();
  }
}

// The current workspace's server is started at launch; the interface sees
// the start under way until it has ended.
TEST(SetupStep, TheCurrentWorkspacesServerStartsAtLaunch) {
  // The program's exit sweeps server processes by name.
  const auto display = testing::display_in_own_pid_namespace();
  // An empty result means this is the outer run, which only reports the inner one, so it does
  // nothing more.
  if (!display) return;
  DesktopHome home(*display);
  const auto invoke = (testing::build_dir() / "tallowick-invoke").string();
  // HOME is set to the test home and TALLOWICK_ROOT is removed, so that the tool writes to the
  // data root the program reads.
  const testing::EnvChanges env{{"HOME", home.dir().path().string()}, {"TALLOWICK_ROOT", std::nullopt}};
  ASSERT_EQ(testing::run_tool({invoke, "create_workspace", R"({"id":"w1","name":"w1","setCurrent":true})"}, env)
                .exit_code,
            0);
  // The free port is stored as the workspace's API_PORT, so the log line below can be matched on
  // it.
  const auto port = testing::unused_loopback_port();
  ASSERT_EQ(testing::run_tool({invoke, "workspace_update_env",
                               R"({"workspaceId":"w1","entries":[{"key":"API_PORT","value":")" +
                                   std::to_string(port) + R"("}]})"},
                              env)
                .exit_code,
            0);

  // Opening the WebDriver session launches the program, which starts the server by itself.
  testing::WebDriver driver(home, {});
  const std::string log = (home.data_root() / "logs" / "autostart.log").string();
  EXPECT_NE(testing::read_text(log).find("] [auto-start] app_version=1.27.5, ws_id=w1, port=" + std::to_string(port) +
                                         ", need_start=true\n"),
            std::string::npos)
      << testing::read_text(log);
  // A wait of up to 60 seconds: is_backend_auto_starting turns false only once the start attempt
  // has ended.
  ASSERT_TRUE(eventually([&] { return driver.invoke("is_backend_auto_starting")["value"] == false; },
                         std::chrono::seconds(60)));
  EXPECT_NE(testing::read_text(log).find("] [auto-start] success: running=true"), std::string::npos)
      << testing::read_text(log);
  // The server started at launch must still be alive after the start has ended.
  EXPECT_EQ(driver.invoke("tallowick_check_pid_alive", {{"workspaceId", "w1"}})["value"], true);
}

}  // namespace
}  // namespace tallowick
