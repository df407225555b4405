#include "backend/graceful_stop.h"

#include <gtest/gtest.h>

#include <atomic>

#include "backend/test_fixture.h"
#include "core/clock.h"
#include "server_api/server_requests.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

class GracefulStopTest : public BackendTest {
 protected:
  // A loopback server that answers every request with `status` and counts
  // the shutdown requests it gets.
  std::atomic<int> shutdown_requests{0};
  std::unique_ptr<testing::LoopbackHttpServer> answering(int status) {
    return std::make_unique<testing::LoopbackHttpServer>([this, status](const testing::ReceivedRequest& r) {
      if (r.method == "POST" && r.target == "/api/shutdown") ++shutdown_requests;
      return testing::LoopbackHttpServer::response(status, "Whatever", "{}");
    });
  }
};

TEST_F(GracefulStopTest, ADeadPidIsStoppedAtOnceWithoutARequest) {
  auto server = answering(200);
  EXPECT_TRUE(graceful_stop_pid(0, server->port()));
  EXPECT_TRUE(graceful_stop_pid(dead_pid(), server->port()));
  EXPECT_EQ(shutdown_requests, 0);
}

TEST_F(GracefulStopTest, AServerThatHonoursTheShutdownEndsWithoutAKill) {
  const std::uint16_t port = workspace_on_free_port("w1");
  auto& server = start_standin("w1", port);
  ASSERT_TRUE(graceful_stop_pid(server.pid(), port));
  EXPECT_FALSE(is_process_alive(server.pid()));
  auto status = server.wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << exit_status_text(*status);
}

TEST_F(GracefulStopTest, AProcessIsKilledWhenTheShutdownIsRefusedUnheardOrIgnored) {
  // Refused with 503, and nobody listening: killed without the 5 s of grace.
  auto refusing = answering(503);
  for (std::uint16_t port : {refusing->port(), testing::unused_loopback_port()}) {
    auto& sleep = start_sleep();
    ASSERT_TRUE(graceful_stop_pid(sleep.pid(), port));
    auto status = sleep.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(exit_status_text(*status), "signal: 9") << port;
  }
  EXPECT_EQ(shutdown_requests, 1);

  // Accepted but ignored: killed once the grace has run out.
  testing::ScopedEnv ignore("TALLOWICK_STANDIN_IGNORE_SHUTDOWN", "1");
  const std::uint16_t port = workspace_on_free_port("w1");
  auto& server = start_standin("w1", port);
  ASSERT_TRUE(graceful_stop_pid(server.pid(), port));
  auto status = server.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(exit_status_text(*status), "signal: 9");
}

TEST_F(GracefulStopTest, AnotherServerOnThePortIsNotAskedToShutDown) {
  // The port a stop is given comes from the workspace's `.env`, which may
  // have changed, or gone with its folder, while the server ran; the server
  // now found there is another workspace's and must be left running.
  const std::uint16_t own_port = workspace_on_free_port("w1");
  const std::uint16_t other_port = workspace_on_free_port("w2");
  auto& own = start_standin("w1", own_port);
  auto& other = start_standin("w2", other_port);

  ASSERT_TRUE(graceful_stop_pid(own.pid(), other_port));
  auto status = own.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(exit_status_text(*status), "signal: 9");
  EXPECT_TRUE(is_process_alive(other.pid()));
  EXPECT_TRUE(platform::http_send(health_request(other_port)));
}

TEST_F(GracefulStopTest, WhatTheServerLeftInItsProcessGroupEndsWithIt) {
  // The server leads its own session and group, as the start makes it; it
  // has started a helper there that would outlive it (a forked worker that
  // keeps the server's port, say). It ends by itself on the shutdown, or is
  // killed when nobody hears the request.
  struct Case {
    const char* name;
    int status;
    const char* server_lasts;
  };
  for (const Case& c : {Case{"shutdown honoured", 200, "1"}, Case{"shutdown unheard", 503, "600"}}) {
    auto server = answering(c.status);
    const fs::path helper_pid_file = tmp / (std::string(c.name) + ".pid");
    platform::Command command{.program = "/bin/sh",
                              .args = {"-c", "sleep 600 & echo $! > \"$0\"; exec sleep " + std::string(c.server_lasts),
                                       helper_pid_file.string()},
                              .new_session = true};
    auto& leader = start(std::move(command));
    for (int i = 0; i < 500 && !(fs::exists(helper_pid_file) && fs::file_size(helper_pid_file) > 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto helper = static_cast<std::uint32_t>(std::stoul(testing::read_text(helper_pid_file)));
    ASSERT_TRUE(platform::pid_is_alive(helper)) << c.name;

    ASSERT_TRUE(graceful_stop_pid(leader.pid(), server->port())) << c.name;
    wait_until_dead(helper);
    const bool helper_ended = !platform::pid_is_alive(helper);
    if (!helper_ended) (void)platform::kill_pid(helper);
    EXPECT_TRUE(helper_ended) << c.name << ": the helper outlived its server";
  }
}

TEST_F(GracefulStopTest, StopOfAPidFileEntryRemovesItsFilesAndSparesForeignProcesses) {
  const fs::path pid_file = root / "run" / "tallowick-w1.pid";
  auto entry_for = [&](std::uint32_t pid, std::uint64_t started_at) {
    testing::write_text(pid_file, std::to_string(pid));
    write_heartbeat("w1", static_cast<double>(unix_seconds()));
    return PidFileEntry{"w1", pid_file.string(), default_started_by(), pid, started_at};
  };
  auto files_gone = [&] {
    return !fs::exists(pid_file) && !fs::exists(workspace("w1") / "data" / "backend.heartbeat");
  };
  const std::uint16_t port = workspace_on_free_port("w1");

  // A dead entry only loses its files.
  ASSERT_TRUE(stop_pid_file_backend(entry_for(dead_pid(), 0), port));
  EXPECT_TRUE(files_gone());

  // A pid that now names some other program: files go, the process stays.
  auto& sleep = start_sleep();
  ASSERT_TRUE(stop_pid_file_backend(entry_for(sleep.pid(), unix_seconds() - 3600), port));
  EXPECT_TRUE(files_gone());
  EXPECT_TRUE(is_process_alive(sleep.pid()));

  // The server itself is stopped.
  auto& server = start_standin("w1", port);
  ASSERT_TRUE(stop_pid_file_backend(entry_for(server.pid(), unix_seconds()), port));
  EXPECT_TRUE(files_gone());
  auto status = server.wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << exit_status_text(*status);
}

}  // namespace
}  // namespace tallowick
