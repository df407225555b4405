#include "backend/service_control.h"

#include <gtest/gtest.h>

#include "backend/launch_supervision.h"
#include "backend/port_wait.h"
#include "backend/pid_file.h"
#include "backend/service_log.h"
#include "backend/service_start.h"
#include "backend/test_fixture.h"
#include "core/clock.h"
#include "root/workspace_files.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

class ServiceControlTest : public BackendTest {
 protected:
  // A server started by the program, answering on its port.
  std::uint32_t start_server(const std::string& id, std::uint16_t port) {
    // A failed start throws, so the test stops with the error text instead of reading an absent
    // pid.
    auto status = tallowick_service_start(bundled, "", id);
    if (!status) throw std::runtime_error(status.error());
    server_pids.push_back(*status->pid);
    // The server answers on its port before the helper returns, so later stops and queries meet a
    // running server.
    wait_for_health(port);
    return *status->pid;
  }

  // A server started by the test and named by the workspace's pid file,
  // as an earlier run of the program leaves it.
  platform::Child& server_of_pid_file(const std::string& id, std::uint16_t port) {
    auto& server = start_standin(id, port);
    // The run folder is made first, so that write_pid_file can succeed.
    fs::create_directories(root / "run");
    EXPECT_TRUE(write_pid_file(id, server.pid()));
    return server;
  }
};

TEST_F(ServiceControlTest, StopEndsAServerThatHonoursTheShutdownWithoutAKill) {
  // The program's own child.
  const std::uint16_t port = workspace_on_free_port("w1");
  const std::uint32_t pid = start_server("w1", port);
  auto stopped = tallowick_service_stop("w1");
  ASSERT_TRUE(stopped) << stopped.error();
  // The not-running shape: null pid, empty phase, null staleness and age, with the pid file path
  // still given.
  EXPECT_EQ(to_json_text(to_json_value(*stopped)),
            R"({"running":false,"pid":null,"pidFile":")" + pid_file("w1").string() +
                R"(","heartbeatPhase":"","heartbeatStale":null,"heartbeatAgeSecs":null})");
  EXPECT_FALSE(is_process_alive(pid));
  EXPECT_TRUE(is_port_free(port));
  EXPECT_FALSE(fs::exists(pid_file("w1")));
  EXPECT_FALSE(fs::exists(heartbeat("w1")));
  // An empty tracked slot shows the stop released the child.
  EXPECT_FALSE(tracked_workspace());
  // The stand-in says so only when it ends by itself.
  EXPECT_NE(testing::read_text(workspace("w1") / "logs" / "tallowick-serve.log").find("[tallowick] stopped"),
            std::string::npos);

  // A server known only by its pid file.
  auto& server = server_of_pid_file("w2", workspace_on_free_port("w2"));
  ASSERT_TRUE(tallowick_service_stop("w2"));
  auto status = server.wait();
  ASSERT_TRUE(status);
  // A clean exit shows the pid file's server ended on the shutdown request, without a kill.
  EXPECT_TRUE(status->success()) << exit_status_text(*status);
  EXPECT_FALSE(fs::exists(pid_file("w2")));
}

TEST_F(ServiceControlTest, StopEndsWhatTheServerLeftWhenItHadEndedBeforeTheStop) {
  // The window asks the server to shut down before it asks the program to
  // stop it; a worker the server had forked is still there.
  workspace_on_free_port("w1");
  const fs::path worker_pid = tmp / "worker.pid";
  const fs::path dir = tmp / "app" / "resources" / "tallowick-server";
  // The script forks a long sleep, records its pid, then becomes a two-second sleep, so the server
  // pid ends by itself while the worker lives on.
  testing::write_executable(dir / "tallowick-server",
                            "#!/bin/sh\nsleep 600 &\necho $! > '" + worker_pid.string() + "'\nexec sleep 2\n");
  bundled.dir = dir;
  auto started = tallowick_service_start(bundled, "", "w1");
  ASSERT_TRUE(started) << started.error();
  // The tracked child has now exited before any stop is asked.
  wait_until_dead(*started->pid);
  const auto worker = static_cast<std::uint32_t>(std::stoul(testing::read_text(worker_pid)));
  ASSERT_TRUE(platform::pid_is_alive(worker));

  ASSERT_TRUE(tallowick_service_stop("w1"));
  wait_until_dead(worker);
  const bool ended = !platform::pid_is_alive(worker);
  // The worker is killed by hand if it survived, so a failure leaves no 600 s sleep behind.
  if (!ended) (void)platform::kill_pid(worker);
  EXPECT_TRUE(ended) << "the worker outlived the stop";
}

TEST_F(ServiceControlTest, StopKillsAServerThatIgnoresTheShutdown) {
  testing::ScopedEnv ignore("TALLOWICK_STANDIN_IGNORE_SHUTDOWN", "1");
  const std::uint16_t port = workspace_on_free_port("w1");
  const std::uint32_t pid = start_server("w1", port);
  ASSERT_TRUE(tallowick_service_stop("w1"));
  EXPECT_FALSE(is_process_alive(pid));
  EXPECT_TRUE(is_port_free(port));
  EXPECT_FALSE(fs::exists(pid_file("w1")));
  EXPECT_EQ(testing::read_text(workspace("w1") / "logs" / "tallowick-serve.log").find("[tallowick] stopped"),
            std::string::npos);

  auto& server = server_of_pid_file("w2", workspace_on_free_port("w2"));
  ASSERT_TRUE(tallowick_service_stop("w2"));
  auto status = server.wait();
  ASSERT_TRUE(status);
  // "signal: 9" shows the pid file's server was killed after it ignored the shutdown.
  EXPECT_EQ(exit_status_text(*status), "signal: 9");
  EXPECT_FALSE(fs::exists(pid_file("w2")));
  EXPECT_FALSE(fs::exists(heartbeat("w2")));
}

// The tray's quit stops the tracked server under the lock: whoever asks for
// it meanwhile waits, and never finds the slot empty while the server runs.
TEST_F(ServiceControlTest, TheQuitHoldsTheTrackedServerUntilItHasEnded) {
  testing::ScopedEnv ignore("TALLOWICK_STANDIN_IGNORE_SHUTDOWN", "1");
  const std::uint16_t port = workspace_on_free_port("w1");
  const std::uint32_t pid = start_server("w1", port);
  // The quit runs on another thread while this one polls the slot every 10 ms; the first moment
  // the slot no longer names w1, the server must already be dead.
  std::thread quit([] { EXPECT_TRUE(stop_any_tracked_backend(workspace_api_port, remove_pid_file)); });
  while (tracked_workspace() == "w1") std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(is_process_alive(pid)) << "the slot was empty while the server still ran";
  quit.join();
  EXPECT_FALSE(fs::exists(pid_file("w1")));
  // A second quit finding nothing shows the slot was cleared.
  EXPECT_FALSE(stop_any_tracked_backend(workspace_api_port, remove_pid_file)) << "a second stop found a server";
}

TEST_F(ServiceControlTest, StopLeavesAnotherWorkspacesServerAlone) {
  const std::uint16_t port_a = workspace_on_free_port("a");
  const std::uint16_t port_b = workspace_on_free_port("b");
  const std::uint32_t a = start_server("a", port_a);
  const std::uint32_t b = start_server("b", port_b);
  // The later start replaced a in the tracked slot, so stopping a must not touch b's child or
  // files.
  ASSERT_EQ(tracked_workspace(), "b") << "the record of the latest start";

  ASSERT_TRUE(tallowick_service_stop("a"));
  EXPECT_FALSE(is_process_alive(a));
  EXPECT_TRUE(is_process_alive(b));
  EXPECT_EQ(tracked_workspace(), "b");
  auto status = tallowick_service_status("b");
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.pid, b);
  EXPECT_TRUE(fs::exists(pid_file("b")));
}

TEST_F(ServiceControlTest, StopWithNothingRunningOnlyTidiesUp) {
  workspace_on_free_port("w1");
  // A fresh heartbeat with no pid file: the stop still deletes the heartbeat.
  write_heartbeat("w1", static_cast<double>(unix_seconds()));
  auto stopped = tallowick_service_stop("w1");
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(stopped->running);
  EXPECT_EQ(stopped->pid_file, pid_file("w1").string());
  EXPECT_FALSE(fs::exists(heartbeat("w1")));
}

TEST_F(ServiceControlTest, AServerKilledBehindTheProgramsBackIsNotRunning) {
  for (bool tracked : {true, false}) {
    const std::uint16_t port = workspace_on_free_port("w1");
    const std::uint32_t pid = start_server("w1", port);
    // Dropping the tracked record makes the second pass use the pid file branch.
    if (!tracked) forget_tracked();
    ASSERT_TRUE(platform::kill_pid(pid));
    wait_until_dead(pid);

    auto status = tallowick_service_status("w1");
    EXPECT_FALSE(status.running) << tracked;
    EXPECT_FALSE(status.pid);
    EXPECT_FALSE(fs::exists(pid_file("w1"))) << tracked;
    EXPECT_FALSE(tallowick_check_pid_alive("w1"));
    EXPECT_FALSE(tracked_workspace());
  }
}

TEST_F(ServiceControlTest, LivenessStopsAServerWhoseHeartbeatHasGoneStale) {
  const std::uint16_t port = workspace_on_free_port("w1");
  const std::uint32_t pid = start_server("w1", port);
  EXPECT_TRUE(tallowick_check_pid_alive("w1")) << "the tracked child";
  forget_tracked();
  EXPECT_TRUE(tallowick_check_pid_alive("w1")) << "through the pid file";

  // Hung: no beat, no answer.
  ASSERT_EQ(testing::run_tool({"kill", "-STOP", std::to_string(pid)}).exit_code, 0);
  // 45 s already makes the status call the heartbeat stale but stays under the 60 s after which
  // the liveness check stops the server.
  write_heartbeat("w1", static_cast<double>(unix_seconds()) - 45);
  auto status = tallowick_service_status("w1");
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.heartbeat_stale, true);
  EXPECT_NEAR(status.heartbeat_age_secs.value_or(0), 45, 1);
  EXPECT_TRUE(tallowick_check_pid_alive("w1")) << "stale for the status, not yet hung";

  // 61 s crosses that limit, so the liveness check stops the frozen process and deletes both
  // files.
  write_heartbeat("w1", static_cast<double>(unix_seconds()) - 61);
  EXPECT_FALSE(tallowick_check_pid_alive("w1"));
  EXPECT_FALSE(is_process_alive(pid));
  EXPECT_FALSE(fs::exists(pid_file("w1")));
  EXPECT_FALSE(fs::exists(heartbeat("w1")));
}

TEST_F(ServiceControlTest, AProcessThatIsNoServerSurvivesEveryCommand) {
  auto& sleep = start_sleep();
  const std::uint16_t port = workspace_on_free_port("w1");
  // An old pid file whose pid now names something else: the legacy form
  // (no start time) and one written an hour before the process started.
  const std::vector<std::string> contents = {
      std::to_string(sleep.pid()) + "\n",
      R"({"pid":)" + std::to_string(sleep.pid()) + R"(,"started_by":"local","started_at":)" +
          std::to_string(unix_seconds() - 3600) + "}"};
  auto name_the_sleep = [&](const std::string& content) {
    testing::write_text(pid_file("w1"), content);
    write_heartbeat("w1", static_cast<double>(unix_seconds()));
  };
  for (const auto& content : contents) {
    name_the_sleep(content);
    // The sleep fails both the start-time test (none, or an hour off) and the image test, so its
    // files are removed and it is not stopped.
    auto status = tallowick_service_status("w1");
    EXPECT_FALSE(status.running) << content;
    EXPECT_FALSE(fs::exists(pid_file("w1")));
    EXPECT_FALSE(fs::exists(heartbeat("w1")));

    name_the_sleep(content);
    EXPECT_FALSE(tallowick_check_pid_alive("w1"));
    EXPECT_FALSE(fs::exists(pid_file("w1")));

    name_the_sleep(content);
    // The stop finds no server behind the pid file and only removes the files.
    auto stopped = tallowick_service_stop("w1");
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_FALSE(fs::exists(pid_file("w1")));

    name_the_sleep(content);
    // The start must not adopt the named process: a new pid is expected.
    auto started = tallowick_service_start(bundled, "", "w1");
    ASSERT_TRUE(started) << started.error();
    server_pids.push_back(*started->pid);
    EXPECT_NE(started->pid, sleep.pid());
    wait_for_health(port);
    ASSERT_TRUE(tallowick_service_stop("w1"));

    // Across all four commands the sleep is never signalled.
    EXPECT_TRUE(is_process_alive(sleep.pid())) << content;
  }
}

// A pid file left without a stop (a crash, the machine switched off) whose
// pid another workspace's server has taken since.
TEST_F(ServiceControlTest, AnotherWorkspacesServerThatTookThePidSurvivesEveryCommand) {
  const std::uint16_t port = workspace_on_free_port("w1");
  auto& other = start_standin("w2", workspace_on_free_port("w2"));
  const std::vector<std::string> contents = {
      std::to_string(other.pid()) + "\n",
      R"({"pid":)" + std::to_string(other.pid()) + R"(,"started_by":"local","started_at":)" +
          std::to_string(unix_seconds() - 3600) + "}"};
  for (const auto& content : contents) {
    SCOPED_TRACE(content);
    // Ages 0 and 3600 give a fresh and a long-stale heartbeat; neither may lead to a stop of the
    // other server.
    auto name_the_other = [&](double heartbeat_age) {
      testing::write_text(pid_file("w1"), content);
      write_heartbeat("w1", static_cast<double>(unix_seconds()) - heartbeat_age);
    };
    for (double age : {0.0, 3600.0}) {
      name_the_other(age);
      // The other server carries the server image, so only its working folder under w2 marks it as
      // foreign.
      auto status = tallowick_service_status("w1");
      EXPECT_FALSE(status.running) << age;
      EXPECT_FALSE(fs::exists(pid_file("w1")));

      name_the_other(age);
      EXPECT_FALSE(tallowick_check_pid_alive("w1")) << age;
      EXPECT_FALSE(fs::exists(pid_file("w1")));

      name_the_other(age);
      // The startup cleanup follows the same rule: the pid file goes, the process stays.
      cleanup_run_dir_at_startup();
      EXPECT_FALSE(fs::exists(pid_file("w1"))) << age;
    }

    name_the_other(3600);
    auto stopped = tallowick_service_stop("w1");
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_FALSE(fs::exists(pid_file("w1")));

    for (double age : {0.0, 3600.0}) {
      name_the_other(age);
      auto started = tallowick_service_start(bundled, "", "w1");
      ASSERT_TRUE(started) << started.error();
      server_pids.push_back(*started->pid);
      EXPECT_NE(started->pid, other.pid()) << age;
      wait_for_health(port);
      ASSERT_TRUE(tallowick_service_stop("w1"));
    }

    EXPECT_TRUE(is_process_alive(other.pid()));
  }
}

TEST_F(ServiceControlTest, InvalidWorkspaceIdsReachNoFile) {
  // Empty and dot names, absolute paths, both separators, a drive-style colon and an embedded NUL;
  // each must be refused before any path is built.
  const std::vector<std::string> ids = {"", ".", "..", "/abs", "a/b", "a\\b", "c:x", std::string("a\0b", 3)};
  for (const std::string& id : ids) {
    const std::string refused = "invalid workspace id: " + id;
    auto started = tallowick_service_start(bundled, "", id);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), refused);
    auto stopped = tallowick_service_stop(id);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), refused);
    auto log = tallowick_service_log(id, std::nullopt);
    ASSERT_FALSE(log);
    EXPECT_EQ(log.error(), refused);
    // The status cannot fail, so an invalid id yields the default status, whose pid file path is
    // empty.
    EXPECT_EQ(to_json_text(to_json_value(tallowick_service_status(id))),
              R"({"running":false,"pid":null,"pidFile":"","heartbeatPhase":"","heartbeatStale":null,)"
              R"("heartbeatAgeSecs":null})");
    EXPECT_FALSE(tallowick_check_pid_alive(id));
  }
  // Neither folder exists, so no command made files for any of these ids.
  EXPECT_FALSE(fs::exists(root / "run"));
  EXPECT_FALSE(fs::exists(root / "logs"));
}

}  // namespace
}  // namespace tallowick
