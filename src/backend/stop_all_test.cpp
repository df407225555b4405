#include "backend/stop_all.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>

#include "backend/pid_file.h"
#include "backend/service_start.h"
#include "backend/test_fixture.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "testing/pid_namespace.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

class StopAllTest : public BackendTest {
 protected:
  // A live process that a pid file written an hour before it names: the
  // pid was reused by something that is not a server.
  platform::Child& foreign_process_named_by(const std::string& id) {
    platform::Child& sleeper = start_sleep();
    write_pid_file_json(id, sleeper.pid(), default_started_by(), unix_seconds() - 3600);
    return sleeper;
  }

  static ExitStatus end_of(platform::Child& child) {
    auto status = child.wait();
    return status ? *status : ExitStatus::exited(-1);
  }
};

using KeepLiveOwnBackendsTest = StopAllTest;

TEST_F(KeepLiveOwnBackendsTest, KeepsLiveEntriesNotTaggedExternal) {
  const std::uint32_t live = start_sleep().pid();
  const std::uint32_t dead = dead_pid();
  const std::vector<PidFileEntry> entries = {
      {"ext", "p1", "external", live}, {"own", "p2", default_started_by(), live},
      {"dead", "p3", default_started_by(), dead}, {"Ext", "p4", "External", live}};
  const auto kept = keep_live_own_backends(entries);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].workspace_id, "own");
  EXPECT_EQ(kept[1].workspace_id, "Ext") << "the tag is compared case-sensitively";
}

TEST_F(StopAllTest, StopsThePidFileServersThenSweepsAndNeverStopsAForeignProcess) {
  if (!testing::run_in_own_pid_namespace()) return;
  EXPECT_TRUE(tallowick_stop_all_processes().empty());

  fs::create_directories(root / "run");
  platform::Child& own = start_standin("w1", workspace_on_free_port("w1"));
  ASSERT_TRUE(write_pid_file("w1", own.pid()));
  platform::Child& external = start_python_standin("w2", workspace_on_free_port("w2"));
  write_pid_file_json("w2", external.pid(), "external", 0);
  workspace_on_free_port("w3");
  platform::Child& foreign = foreign_process_named_by("w3");
  write_heartbeat("w3", static_cast<double>(unix_seconds()));
  write_pid_file_json("w4", dead_pid(), default_started_by(), 0);
  write_heartbeat("w4", static_cast<double>(unix_seconds()));
  platform::Child& orphan = start_standin("w5", workspace_on_free_port("w5"));

  const std::vector<std::uint32_t> stopped = tallowick_stop_all_processes();
  ASSERT_EQ(stopped.size(), 3u);
  EXPECT_THAT(std::vector<std::uint32_t>(stopped.begin(), stopped.begin() + 2),
              ::testing::UnorderedElementsAre(own.pid(), external.pid()));
  EXPECT_EQ(stopped[2], orphan.pid());

  // The pid-file servers ended by themselves on the shutdown request, the
  // orphan by the sweep's kill.
  EXPECT_TRUE(end_of(own).success());
  EXPECT_TRUE(end_of(external).success());
  EXPECT_EQ(end_of(orphan).kind, ExitStatus::Kind::Signaled);
  EXPECT_TRUE(is_process_alive(foreign.pid()));
  for (const char* gone : {"w1", "w2", "w3"}) EXPECT_FALSE(fs::exists(pid_file(gone))) << gone;
  EXPECT_FALSE(fs::exists(heartbeat("w3")));
  EXPECT_TRUE(fs::exists(pid_file("w4"))) << "a dead entry is left alone";
  EXPECT_TRUE(fs::exists(heartbeat("w4")));
}

TEST_F(StopAllTest, TheExitHandlerKillsOwnServersDropsTheirFilesAndSweeps) {
  if (!testing::run_in_own_pid_namespace()) return;
  fs::create_directories(root / "run");
  platform::Child& own = start_standin("w1", workspace_on_free_port("w1"));
  ASSERT_TRUE(write_pid_file("w1", own.pid()));
  platform::Child& external = start_python_standin("w2", workspace_on_free_port("w2"));
  write_pid_file_json("w2", external.pid(), "external", 0);
  platform::Child& foreign = foreign_process_named_by("w3");
  write_heartbeat("w3", static_cast<double>(unix_seconds()));
  write_pid_file_json("w4", dead_pid(), default_started_by(), 0);
  write_heartbeat("w4", static_cast<double>(unix_seconds()));
  testing::write_text(pid_file("w5"), "not a pid");

  kill_backends_on_exit();

  EXPECT_EQ(end_of(own).kind, ExitStatus::Kind::Signaled) << "killed without a shutdown request";
  EXPECT_EQ(end_of(external).kind, ExitStatus::Kind::Signaled) << "spared by its tag, not by the sweep";
  EXPECT_TRUE(is_process_alive(foreign.pid()));
  for (const char* gone : {"w1", "w3", "w4"}) EXPECT_FALSE(fs::exists(pid_file(gone))) << gone;
  EXPECT_FALSE(fs::exists(heartbeat("w3")));
  EXPECT_FALSE(fs::exists(heartbeat("w4")));
  EXPECT_TRUE(fs::exists(pid_file("w2"))) << "an external pid file stays";
  EXPECT_TRUE(fs::exists(pid_file("w5"))) << "an unreadable pid file stays";
}

// The server leads its own session and group, as the start makes it, and has
// a helper there (a forked worker that keeps its port, say): the exit takes
// the helper with the server, as a stop does, or the next start finds the
// port busy.
TEST_F(StopAllTest, TheExitHandlerEndsWhatTheServerLeftInItsProcessGroup) {
  if (!testing::run_in_own_pid_namespace()) return;
  fs::create_directories(root / "run");
  const fs::path helper_pid_file = tmp / "helper.pid";
  platform::Child& leader = start({.program = "/bin/sh",
                                   .args = {"-c", "sleep 600 & echo $! > \"$0\"; exec sleep 600", helper_pid_file.string()},
                                   .new_session = true});
  ASSERT_TRUE(write_pid_file("w1", leader.pid()));
  for (int i = 0; i < 500 && !(fs::exists(helper_pid_file) && fs::file_size(helper_pid_file) > 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto helper = static_cast<std::uint32_t>(std::stoul(testing::read_text(helper_pid_file)));
  ASSERT_TRUE(platform::pid_is_alive(helper));

  kill_backends_on_exit();

  EXPECT_EQ(end_of(leader).kind, ExitStatus::Kind::Signaled);
  wait_until_dead(helper);
  const bool helper_ended = !platform::pid_is_alive(helper);
  if (!helper_ended) (void)platform::kill_pid(helper);
  EXPECT_TRUE(helper_ended) << "the helper outlived its server";
  EXPECT_FALSE(fs::exists(pid_file("w1")));
}

// Another copy of the program on the same data root (one started through su
// or sudo keeps its single-instance lock in another runtime folder, and may
// name the root through a link) that started a server and runs on, showing it
// in its window: the exit of this copy killed that server under it. The exit
// and the quit's look at what still runs now leave it to that copy, while
// they end this copy's own; once that copy has gone, however it went, its
// server is nobody's and the next exit kills it as any other.
TEST_F(StopAllTest, TheExitLeavesTheServerAnotherRunningCopyStartedUntilThatCopyHasGone) {
  if (!testing::run_in_own_pid_namespace()) return;
  fs::create_directories(root);
  fs::create_directory_symlink(root, tmp / "linked-root");
  struct Case {
    std::string name;
    fs::path other_root;
    bool killed;
  };
  const std::vector<Case> cases = {{"the other copy quits", root, false},
                                   {"the other copy is killed", root, true},
                                   {"the other copy names the root through a link", tmp / "linked-root", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    workspace_on_free_port("w1");
    workspace_on_free_port("w2");
    testing::OtherProcess other([&](const auto& held) {
      testing::ScopedEnv through("TALLOWICK_ROOT", c.other_root.string());
      auto started = tallowick_service_start(bundled, "", "w1");
      held(started && started->pid ? std::to_string(*started->pid) : started ? "no pid" : started.error());
    });
    ASSERT_TRUE(!other.said().empty() && std::isdigit(static_cast<unsigned char>(other.said()[0]))) << other.said();
    const auto theirs = static_cast<std::uint32_t>(std::stoul(other.said()));
    server_pids.push_back(theirs);
    auto own = tallowick_service_start(bundled, "", "w2");
    ASSERT_TRUE(own && own->pid) << (own ? "no pid" : own.error());
    server_pids.push_back(*own->pid);

    kill_backends_on_exit();
    wait_until_dead(*own->pid);
    EXPECT_FALSE(platform::pid_is_alive(*own->pid)) << "this copy's own server outlived its exit";
    EXPECT_TRUE(platform::pid_is_alive(theirs)) << "the other copy's server was killed under it";
    EXPECT_TRUE(fs::exists(pid_file("w1")));
    EXPECT_TRUE(keep_live_own_backends(list_pid_files()).empty()) << "the quit counts the other copy's server";

    if (c.killed) {
      other.kill();
    } else {
      other.end();
    }
    ASSERT_EQ(keep_live_own_backends(list_pid_files()).size(), 1u);
    kill_backends_on_exit();
    wait_until_dead(theirs);
    EXPECT_FALSE(platform::pid_is_alive(theirs)) << "a server nobody runs on outlived the exit";
    EXPECT_FALSE(fs::exists(pid_file("w1")));
  }

  // A server started from the command line is nobody's once the command has
  // ended: the exit stops it as before.
  workspace_on_free_port("w3");
  const auto run = testing::run_tool({(testing::build_dir() / "tallowick-invoke").string(), "tallowick_service_start",
                                      R"({"venvDir":"","workspaceId":"w3"})"});
  auto answer = parse_json_strict(trim(run.out));
  ASSERT_TRUE(answer && (*answer)["ok"] == true) << run.out << run.err;
  const auto from_command_line = (*answer)["value"]["pid"].get<std::uint32_t>();
  server_pids.push_back(from_command_line);
  kill_backends_on_exit();
  wait_until_dead(from_command_line);
  EXPECT_FALSE(platform::pid_is_alive(from_command_line));
}

}  // namespace
}  // namespace tallowick
