/*
 * Exercises launch-time supervision against real child processes. It covers the run-folder
 * clean-up with its lock files, leftover lock temporaries and pid files; the adoption of a server
 * whose start was interrupted; version_check's outcomes and the exact texts it writes to standard
 * error and autostart.log; and the detached auto-start with its flag and log lines.
 * LaunchSupervisionTest adds helpers to BackendTest: reading autostart.log without time stamps,
 * starting a sleeping process whose command line carries the product name, and pointing bundled at
 * a shipped version file. AutoStartTest adds a current workspace in state and a wait for the
 * auto-start flag.
 */
#include "backend/launch_supervision.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>

#include "backend/auto_start_flag.h"
#include "backend/pid_file.h"
#include "backend/service_control.h"
#include "backend/test_fixture.h"
#include "core/clock.h"
#include "platform/folder_lock.h"
#include "python_env/bundled_server.h"
#include "root/app_state.h"
#include "testing/pid_namespace.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

// The desktop version given to version_check; the cases compare the server's reported version
// against it.
constexpr const char* kDesktopVersion = "1.27.5";

class LaunchSupervisionTest : public BackendTest {
 protected:
  fs::path run() const { return root / "run"; }

  // The texts of autostart.log's lines, without their time stamps.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    const fs::path log = root / "logs" / "autostart.log";
    if (!fs::exists(log)) return lines;
    const std::string text = testing::read_text(log);
    // Each line begins with bracketed digits and a space, and only the text after them is kept; a
    // last line without a newline is not matched.
    const std::regex line(R"(\[\d+\] ([^\n]*)\n)");
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) lines.push_back((*it)[1]);
    return lines;
  }

  // A live process that counts as this product's server by its command
  // line, and that writes no heartbeat of its own.
  platform::Child& start_quiet_server() {
    // The trailing tallowick argument puts the product name on the command line, and the script
    // only sleeps, so it never writes a heartbeat.
    platform::Child& child = start(python_command({"-c", "import time; time.sleep(600)", "tallowick"}));
    wait_for_cmdline(child.pid());
    return child;
  }

  // The shipped server folder, with the version file when there is a text.
  void shipped_version(const std::optional<std::string>& text) {
    const fs::path dir = tmp / "app" / "tallowick-server";
    fs::create_directories(dir / "_internal" / "tallowick");
    const fs::path file = dir / "_internal" / "tallowick" / "_bundled_version.txt";
    if (text) {
      // shipped_server_version trims this text and strips leading v's, so "v1.26.0\n" reads as
      // 1.26.0.
      testing::write_text(file, *text);
    } else {
      // Without the file the shipped version is empty, which the stopping message prints as ?.
      fs::remove(file);
    }
    bundled.dir = dir;
  }
};

TEST_F(LaunchSupervisionTest, WithoutARunFolderTheCleanUpDoesNothing) {
  cleanup_run_dir_at_startup();
  EXPECT_FALSE(fs::exists(run()));
}

TEST_F(LaunchSupervisionTest, CleanUpDeletesLocksAndThePidFilesOfDeadForeignAndHungProcesses) {
  // Only tallowick-w1.lock and notes.lock end in exactly "lock" after a dot that does not begin
  // the name. x.LOCK, .lock and a.lock.txt stay, and so does the folder folder.lock.
  for (const char* name : {"tallowick-w1.lock", "notes.lock", "x.LOCK", ".lock", "a.lock.txt"})
    testing::write_text(run() / name, "");
  fs::create_directories(run() / "folder.lock");

  const double now = static_cast<double>(unix_seconds());
  // The process is dead, so its pid file and heartbeat go even though the heartbeat is fresh.
  write_pid_file_json("dead", dead_pid(), default_started_by(), 0);
  write_heartbeat("dead", now);
  // A live server of ours with a 30 s old heartbeat is under the 60 s bound, so it keeps running
  // and keeps its files.
  platform::Child& fresh = start_quiet_server();
  ASSERT_TRUE(write_pid_file("fresh", fresh.pid()));
  write_heartbeat("fresh", now - 30);
  // No heartbeat reads Missing, not Stale, so this server is left alone as well.
  platform::Child& silent = start_quiet_server();
  ASSERT_TRUE(write_pid_file("silent", silent.pid()));
  workspace_on_free_port("hung");  // nothing answers the shutdown request there
  // Its heartbeat is 90 s old, so it is stopped; nothing on its port answers the shutdown request.
  platform::Child& hung = start_quiet_server();
  ASSERT_TRUE(write_pid_file("hung", hung.pid()));
  write_heartbeat("hung", now - 90);
  // A plain sleep whose pid file records a start an hour back fails is_workspace_backend_process,
  // so its files go while the process itself is left running.
  platform::Child& foreign = start_sleep();
  write_pid_file_json("foreign", foreign.pid(), default_started_by(), unix_seconds() - 3600);
  write_heartbeat("foreign", now);
  // A pid file that cannot be parsed stays.
  testing::write_text(pid_file("unreadable"), "pid 12");

  cleanup_run_dir_at_startup();

  // What remains: the names without the exact extension, the folder, the pid files of the two live
  // servers with fresh or missing heartbeats, and the unreadable pid file.
  EXPECT_EQ(testing::folder_names(run()),
            (std::vector<std::string>{".lock", "a.lock.txt", "folder.lock", "tallowick-fresh.pid",
                                      "tallowick-silent.pid", "tallowick-unreadable.pid", "x.LOCK"}));
  for (const char* gone : {"dead", "hung", "foreign"}) EXPECT_FALSE(fs::exists(heartbeat(gone))) << gone;
  EXPECT_TRUE(fs::exists(heartbeat("fresh")));
  EXPECT_TRUE(is_process_alive(fresh.pid()));
  EXPECT_TRUE(is_process_alive(silent.pid()));
  EXPECT_TRUE(is_process_alive(foreign.pid()));
  auto hung_end = hung.wait();
  ASSERT_TRUE(hung_end);
  // The hung server ended by a signal rather than exiting on its own, as no shutdown request
  // reached it.
  EXPECT_EQ(hung_end->kind, ExitStatus::Kind::Signaled);
  EXPECT_FALSE(tracked_workspace()) << "a server left running is not tracked";
}

// A start killed between making its lock under a name of its own and giving
// it the lock's name left that file in the run folder for good. The clean-up
// removes it once nobody holds it and its maker has ended or it is an hour
// old; one that a live maker may be about to lock, one held, and names of
// any other form stay.
TEST_F(LaunchSupervisionTest, CleanUpRemovesWhatAStartKilledWhileMakingItsLockLeft) {
  const std::string dead = std::to_string(dead_pid());
  const std::string live = std::to_string(start_sleep().pid());
  struct Case {
    std::string name;
    bool held;
    bool hour_old;
    bool stays;
  };
  // The number after "new-" is the maker's pid. w1's dead maker and w2's hour-old file lead to
  // removal. w3 is recent with a live maker, and w4 is held. w5 lacks the trailing counter, w6 has
  // no numeric pid, and the last name lacks a lock name before ".new-", so those three stay.
  const std::vector<Case> cases = {
      {"tallowick-w1.lock.new-" + dead + "-0", false, false, false},
      {"tallowick-w2.lock.new-" + live + "-3", false, true, false},
      {"tallowick-w3.lock.new-" + live + "-1", false, false, true},
      {"tallowick-w4.lock.new-" + dead + "-2", true, false, true},
      {"tallowick-w5.lock.new-" + dead, false, true, true},
      {"tallowick-w6.lock.new-x-0", false, true, true},
      {".new-" + dead + "-0", false, true, true},
  };
  std::vector<platform::FileHandle> holds;
  std::vector<std::string> staying;
  for (const Case& c : cases) {
    testing::write_text(run() / c.name, "");
    // Two hours back clears the one-hour bound.
    if (c.hour_old) fs::last_write_time(run() / c.name, fs::file_time_type::clock::now() - std::chrono::hours(2));
    if (c.held) {
      // The handle stays in holds until the test ends, so the clean-up finds the file locked.
      auto hold = platform::try_lock_file(run() / c.name);
      ASSERT_TRUE(hold && *hold);
      holds.push_back(std::move(**hold));
    }
    if (c.stays) staying.push_back(c.name);
  }
  // The names that stay are sorted, the same order as the other folder listings in these tests.
  std::sort(staying.begin(), staying.end());

  cleanup_run_dir_at_startup();
  EXPECT_EQ(testing::folder_names(run()), staying);
}

TEST_F(LaunchSupervisionTest, CleanUpGivesTheServerOfAnInterruptedStartItsPidFile) {
  // The test checks nothing unless it can run in its own pid namespace.
  if (!testing::run_in_own_pid_namespace()) return;
  // The start of w1 was killed after its spawn, before its pid file: its
  // lock and its server remain. w2's server runs without a lock; w3's start
  // left a lock and no server.
  const std::uint16_t port = workspace_on_free_port("w1");
  // This server works in w1's workspace folder, which is how process_works_in matches it to w1's
  // lock.
  platform::Child& server = start_standin("w1", port);
  platform::Child& other = start_standin("w2", workspace_on_free_port("w2"));
  // w3 has a lock and a workspace folder but no server, so its lock is simply removed; w2's server
  // has no lock and is never considered.
  for (const char* id : {"w1", "w3"}) testing::write_text(run() / ("tallowick-" + std::string(id) + ".lock"), "");
  fs::create_directories(workspace("w3"));

  cleanup_run_dir_at_startup();

  // Both locks are gone, and only w1 has gained a pid file.
  EXPECT_EQ(testing::folder_names(run()), std::vector<std::string>{"tallowick-w1.pid"});
  auto adopted = read_pid_file("w1");
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->pid, server.pid());
  // The recorded start time matches the process, so the identity check that stop relies on passes.
  EXPECT_TRUE(is_our_backend_process(adopted->started_at, server.pid()));
  // Its stop now reaches it, and only it.
  ASSERT_TRUE(tallowick_service_stop("w1"));
  EXPECT_TRUE(server.wait());
  EXPECT_TRUE(is_process_alive(other.pid()));
}

using VersionCheckTest = LaunchSupervisionTest;

TEST_F(VersionCheckTest, NoUsableAnswerMeansNoServer) {
  // An unused port refuses the connection, giving NoServer and a single log line whose error
  // message is not empty.
  EXPECT_EQ(version_check(bundled, kDesktopVersion, testing::unused_loopback_port()), VersionCheckOutcome::NoServer);
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("[version_check] health check failed: "));
  EXPECT_GT(lines[0].size(), std::string("[version_check] health check failed: ").size());

  // The variable makes the health answer 500, whose status text is logged; the server is not
  // stopped.
  testing::ScopedEnv status("TALLOWICK_STANDIN_HEALTH_STATUS", "500");
  const std::uint16_t port = workspace_on_free_port("w1");
  platform::Child& server = start_standin("w1", port);
  // The first call's log is removed so that only this call's line is compared.
  fs::remove(root / "logs" / "autostart.log");
  EXPECT_EQ(version_check(bundled, kDesktopVersion, port), VersionCheckOutcome::NoServer);
  EXPECT_EQ(log_lines(),
            std::vector<std::string>{"[version_check] health check non-success: 500 Internal Server Error"});
  EXPECT_TRUE(is_process_alive(server.pid()));
}

TEST_F(VersionCheckTest, StopsOnlyAnOutdatedServerOfThisProduct) {
  const std::string stopping =
      "Version mismatch: running=1.26.0 bundled=? desktop=1.27.5. Stopping old backend for upgrade...\n";
  // "v1.27.5" matches once the v is stripped, and "0.0.0-dev" or an empty version count as
  // matching. A server at the shipped version is kept because a restart would bring the same
  // version back. The pid cases stop at the missing or unusable pid or at the identity check, and
  // only "outdated" is stopped.
  const struct Case {
    const char* name;
    std::map<std::string, std::string> knobs;  // "{foreign}": the pid of a sleep
    std::optional<std::string> shipped;
    VersionCheckOutcome outcome;
    std::string stderr_text;  // "{pid}": the server's pid, "{foreign}": the sleep's
  } cases[] = {
      {"same version with a v", {{"TALLOWICK_STANDIN_VERSION", "v1.27.5"}}, std::nullopt,
       VersionCheckOutcome::KeepServer, ""},
      {"development version", {{"TALLOWICK_STANDIN_VERSION", "0.0.0-dev"}}, std::nullopt,
       VersionCheckOutcome::KeepServer, ""},
      {"no version", {{"TALLOWICK_STANDIN_VERSION", ""}}, std::nullopt, VersionCheckOutcome::KeepServer, ""},
      {"the shipped version", {{"TALLOWICK_STANDIN_VERSION", "1.26.0"}}, "v1.26.0\n", VersionCheckOutcome::KeepServer,
       "Version mismatch: backend=1.26.0 desktop=1.27.5, but bundled backend is also 1.26.0. Restart would not help "
       "— keeping current backend.\n"},
      {"no pid", {{"TALLOWICK_STANDIN_VERSION", "1.26.0"}, {"TALLOWICK_STANDIN_PID", "omit"}}, std::nullopt,
       VersionCheckOutcome::KeepServer,
       stopping + "Cannot determine backend PID from health response; keeping current backend.\n"},
      {"a negative pid", {{"TALLOWICK_STANDIN_VERSION", "1.26.0"}, {"TALLOWICK_STANDIN_PID", "-5"}}, std::nullopt,
       VersionCheckOutcome::KeepServer,
       stopping + "Cannot determine backend PID from health response; keeping current backend.\n"},
      {"a foreign pid", {{"TALLOWICK_STANDIN_VERSION", "1.26.0"}, {"TALLOWICK_STANDIN_PID", "{foreign}"}},
       std::nullopt, VersionCheckOutcome::KeepServer,
       stopping + "Backend PID {foreign} from health response is not a Tallowick server process; keeping current "
                  "backend.\n"},
      {"pid 0", {{"TALLOWICK_STANDIN_VERSION", "1.26.0"}, {"TALLOWICK_STANDIN_PID", "0"}}, std::nullopt,
       VersionCheckOutcome::KeepServer,
       stopping + "Backend PID 0 from health response is not a Tallowick server process; keeping current backend.\n"},
      {"outdated", {{"TALLOWICK_STANDIN_VERSION", "1.26.0"}}, std::nullopt, VersionCheckOutcome::OldServerStopped,
       stopping + "Old backend (pid={pid}) stopped. New backend will be started automatically.\n"},
  };
  // A live process that is not this product's server, for the foreign-pid case; it must survive
  // every case.
  const std::uint32_t foreign = start_sleep().pid();
  // Puts the pids in place of "{pid}" and "{foreign}".
  const auto fill = [&](std::string text, std::uint32_t pid) {
    const std::pair<std::string, std::uint32_t> marks[] = {{"{pid}", pid}, {"{foreign}", foreign}};
    for (const auto& [mark, value] : marks) {
      // Each search restarts from the front after a replacement, so every occurrence is filled.
      // The digits put in never contain a mark, so the loop ends.
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
        text.replace(at, mark.size(), std::to_string(value));
    }
    return text;
  };

  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own workspace id and port, so a server from one case cannot answer the
    // next.
    const std::string id = "c" + std::to_string(++n);
    // Only one case has a shipped version file, so the other stopping messages show bundled=?.
    shipped_version(c.shipped);
    std::vector<std::unique_ptr<testing::ScopedEnv>> knobs;
    for (const auto& [name, value] : c.knobs)
      knobs.push_back(std::make_unique<testing::ScopedEnv>(name, fill(value, 0)));
    const std::uint16_t port = workspace_on_free_port(id);
    platform::Child& server = start_standin(id, port);

    ::testing::internal::CaptureStderr();
    // Standard error is captured only around version_check, so its mismatch lines can be compared
    // exactly.
    const VersionCheckOutcome outcome = version_check(bundled, kDesktopVersion, port);
    const std::string said = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(said, fill(c.stderr_text, server.pid()));
    const bool stopped = c.outcome == VersionCheckOutcome::OldServerStopped;
    // A stopped server may take a moment to exit, so the test waits before checking that it is
    // dead.
    if (stopped) wait_until_dead(server.pid());
    EXPECT_EQ(is_process_alive(server.pid()), !stopped);
  }
  EXPECT_TRUE(is_process_alive(foreign));
  // Every request in these cases succeeded, and version_check logs only failed requests.
  EXPECT_TRUE(log_lines().empty()) << "only a failed request goes to the start log";
}

TEST_F(VersionCheckTest, AfterTheStopThePidFilesOfTheOldServerAndOfDeadProcessesGo) {
  shipped_version(std::nullopt);
  testing::ScopedEnv version("TALLOWICK_STANDIN_VERSION", "1.26.0");
  const std::uint16_t port = workspace_on_free_port("old");
  platform::Child& old = start_standin("old", port);
  fs::create_directories(run());
  // After the stop, the pid files naming the stopped pid or a dead process go, together with their
  // heartbeats.
  ASSERT_TRUE(write_pid_file("old", old.pid()));
  write_pid_file_json("dead", dead_pid(), default_started_by(), 0);
  write_heartbeat("dead", static_cast<double>(unix_seconds()));
  // A live server of ours that was not the one stopped keeps both its pid file and its heartbeat.
  platform::Child& other = start_quiet_server();
  ASSERT_TRUE(write_pid_file("other", other.pid()));
  write_heartbeat("other", static_cast<double>(unix_seconds()));
  testing::write_text(pid_file("unreadable"), "?");

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(version_check(bundled, kDesktopVersion, port), VersionCheckOutcome::OldServerStopped);
  ::testing::internal::GetCapturedStderr();

  // A successful exit shows the server ended on the shutdown request rather than by a signal.
  EXPECT_TRUE(old.wait()->success()) << "it ended on the shutdown request";
  EXPECT_EQ(testing::folder_names(run()),
            (std::vector<std::string>{"tallowick-other.pid", "tallowick-unreadable.pid"}));
  EXPECT_FALSE(fs::exists(heartbeat("dead")));
  EXPECT_TRUE(fs::exists(heartbeat("other")));
}

TEST_F(VersionCheckTest, AnswersThatSayNothingUsableKeepTheServer) {
  const struct {
    const char* body;
    const char* stderr_text;
  } cases[] = {
      {"not json", ""},
      {R"(["1.26.0", 1])", ""},
      {R"({"version":126,"pid":1})", ""},
      {R"({"version":"1.26.0","pid":7.5})",
       "Version mismatch: running=1.26.0 bundled=? desktop=1.27.5. Stopping old backend for upgrade...\n"
       "Cannot determine backend PID from health response; keeping current backend.\n"},
  };
  // The shipped version is empty, so no case can match it.
  shipped_version(std::nullopt);
  // Bodies that are not JSON, not an object, or have a non-string version keep the server
  // silently. A pid of 7.5 passes the version checks, then fails as a pid, printing the mismatch
  // line and the missing-pid line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The loopback server answers every request with status 200 and the case's body.
    testing::LoopbackHttpServer server([&](const testing::ReceivedRequest&) {
      return testing::LoopbackHttpServer::response(200, "OK", c.body);
    });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(version_check(bundled, kDesktopVersion, server.port()), VersionCheckOutcome::KeepServer);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text);
  }
}

class AutoStartTest : public LaunchSupervisionTest {
 protected:
  // Saves a state whose only workspace is id and makes it current; auto_start_backend_at_launch
  // reads the current one.
  void make_current(const std::string& id) {
    AppStateFile state = default_app_state();
    state.current_workspace_id = id;
    state.workspaces = {{id, id}};
    ASSERT_TRUE(save_app_state(state));
  }

  // The auto-start thread clears the flag as the last thing it does.
  static void wait_for_auto_start() {
    // Polls up to 1500 times at 20 ms, about 30 s, for the flag to clear.
    for (int i = 0; i < 1500 && is_backend_auto_starting(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(is_backend_auto_starting());
  }

  std::vector<std::string> auto_start_lines() const {
    std::vector<std::string> lines = log_lines();
    // Only the lines with the auto-start prefix are compared; version_check's own log lines are
    // dropped.
    std::erase_if(lines, [](const std::string& line) { return !line.starts_with("[auto-start]"); });
    return lines;
  }
};

TEST_F(AutoStartTest, WithoutACurrentWorkspaceItOnlyLogs) {
  auto_start_backend_at_launch(bundled, kDesktopVersion);
  // With no current workspace no thread starts, so the flag is already clear once the call
  // returns.
  EXPECT_FALSE(is_backend_auto_starting());
  EXPECT_EQ(log_lines(), std::vector<std::string>{"[auto-start] skipped: no current_workspace_id in state"});
}

TEST_F(AutoStartTest, StartsTheServerWhenNoneAnswersAndKeepsOneThatDoes) {
  // Nothing answers on the workspace's port yet, so version_check gives NoServer and a start is
  // needed.
  const std::uint16_t port = workspace_on_free_port("w1");
  make_current("w1");
  auto_start_backend_at_launch(bundled, kDesktopVersion);
  wait_for_auto_start();
  auto pid_file = read_pid_file("w1");
  ASSERT_TRUE(pid_file);
  server_pids.push_back(pid_file->pid);
  const std::string launch = "[auto-start] app_version=1.27.5, ws_id=w1, port=" + std::to_string(port);
  EXPECT_EQ(auto_start_lines(),
            (std::vector<std::string>{launch + ", need_start=true",
                                      "[auto-start] success: running=true, pid=Some(" +
                                          std::to_string(pid_file->pid) + ")"}));
  EXPECT_TRUE(is_process_alive(pid_file->pid));

  // The next launch finds it answering at the desktop's version.
  wait_for_health(port);
  fs::remove(root / "logs" / "autostart.log");
  auto_start_backend_at_launch(bundled, kDesktopVersion);
  EXPECT_FALSE(is_backend_auto_starting());
  EXPECT_EQ(auto_start_lines(), std::vector<std::string>{launch + ", need_start=false"});
  EXPECT_EQ(read_pid_file("w1")->pid, pid_file->pid);
}

TEST_F(AutoStartTest, AFailedStartIsLoggedAndClearsTheFlag) {
  workspace_on_free_port("w1");
  make_current("w1");
  // The lock file already present makes the start fail; the flag must still clear after the
  // failure is logged.
  testing::write_text(run() / "tallowick-w1.lock", "");  // a start under way elsewhere
  auto_start_backend_at_launch(bundled, kDesktopVersion);
  wait_for_auto_start();
  const auto lines = auto_start_lines();
  ASSERT_EQ(lines.size(), 2u);
  // The first line is the launch line with need_start=true; the second carries the start's error
  // text after the FAILED prefix.
  EXPECT_EQ(lines[1], "[auto-start] FAILED: 另一个启动操作正在进行中，请稍候");
}

}  // namespace
}  // namespace tallowick
