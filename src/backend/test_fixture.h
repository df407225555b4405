// What the backend supervisor's tests share: a data root of their own, the
// build's real shipped server, workspaces on free ports, and the processes a
// test starts, all ended by pid when the test ends.
#pragma once

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>

#include "backend/heartbeat.h"
#include "backend/process_identity.h"
#include "backend/tracked_backend.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "python_env/bundled_server.h"
#include "python_env/inherited_python_env.h"
#include "testing/fixtures.h"
#include "testing/loopback_http_server.h"

namespace tallowick {

class BackendTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  std::filesystem::path root = tmp / "root";
  testing::ScopedEnv root_env{"TALLOWICK_ROOT", root.string()};
  testing::ScopedEnv home_env{"HOME", (tmp / "home").string()};
  // Children the test started itself, and pids of servers that the program
  // started for it (ended at TearDown when they still run the server).
  std::deque<platform::Child> children;
  std::vector<std::uint32_t> server_pids;
  // The build's real shipped server; a test may give a folder of its own.
  BundledServer bundled{testing::real_server_dir()};

  void TearDown() override {
    if (auto tracked = take_tracked_backend()) {
      (void)tracked->child.kill();
      (void)tracked->child.wait();
    }
    for (std::uint32_t pid : server_pids) {
      if (is_backend_image(pid)) (void)platform::kill_pid(pid);
    }
    for (auto& child : children) {
      (void)child.kill();
      (void)child.wait();
    }
  }

  // The workspace of the tracked child, and forgetting it as a new run of
  // the program would not know it.
  static std::optional<std::string> tracked_workspace() { return tracked_backend_workspace(); }
  static void forget_tracked() { (void)take_tracked_backend(); }

  std::filesystem::path workspace(const std::string& id) const { return root / "workspaces" / id; }
  std::filesystem::path pid_file(const std::string& id) const { return root / "run" / ("tallowick-" + id + ".pid"); }
  std::filesystem::path heartbeat(const std::string& id) const {
    return workspace(id) / "data" / "backend.heartbeat";
  }

  void write_pid_file_json(const std::string& id, std::uint32_t pid, const std::string& started_by,
                           std::uint64_t started_at) {
    testing::write_text(pid_file(id), "{\"pid\":" + std::to_string(pid) + ",\"started_by\":\"" + started_by +
                                          "\",\"started_at\":" + std::to_string(started_at) + "}");
  }

  // Gives the workspace a `.env` naming a free port, and answers the port.
  std::uint16_t workspace_on_free_port(const std::string& id) {
    const std::uint16_t port = testing::unused_loopback_port();
    testing::write_text(workspace(id) / ".env", "API_PORT=" + std::to_string(port) + "\n");
    return port;
  }

  void write_heartbeat(const std::string& id, double timestamp, const std::string& phase = "running") {
    testing::write_text(workspace(id) / "data" / "backend.heartbeat",
                        "{\"pid\":1,\"timestamp\":" + std::to_string(timestamp) + ",\"phase\":\"" + phase +
                            "\",\"http_ready\":true}");
  }

  platform::Child& start(platform::Command command) {
    command.out = platform::Stdio::null();
    command.err = platform::Stdio::null();
    auto child = platform::spawn(command);
    if (!child) throw std::runtime_error(child.error());
    children.push_back(std::move(*child));
    return children.back();
  }

  // A process that is nobody's server.
  platform::Child& start_sleep() { return start({.program = "/bin/sleep", .args = {"600"}}); }

  // The pid of a process that has ended.
  std::uint32_t dead_pid() {
    platform::Child& gone = start({.program = "/bin/true"});
    (void)gone.wait();
    return gone.pid();
  }

  // The stand-in server of the workspace, started by the test itself
  // through the shipped executable, once it answers on its port.
  platform::Child& start_standin(const std::string& id, std::uint16_t port) {
    platform::Command command{.program = testing::real_server_dir() / "tallowick-server", .args = {"serve"},
                              .cwd = workspace(id), .new_session = true};
    clear_inherited_python_env(command);
    platform::Child& child = start(std::move(command));
    wait_for_health(port);
    return child;
  }

  // Debian's Python with the stand-in package of the source tree on its path.
  static platform::Command python_command(std::vector<std::string> args) {
    platform::Command command{.program = "/usr/bin/python3", .args = std::move(args)};
    clear_inherited_python_env(command);
    command.env.set("PYTHONPATH", (testing::source_dir() / "standin-server").string());
    command.env.set("PYTHONDONTWRITEBYTECODE", "1");
    return command;
  }

  // The stand-in server of the workspace run as the server package on
  // Python (`python -m tallowick.main serve`), once it answers on its port.
  platform::Child& start_python_standin(const std::string& id, std::uint16_t port) {
    platform::Command command = python_command({"-m", "tallowick.main", "serve"});
    command.cwd = workspace(id);
    command.new_session = true;
    platform::Child& child = start(std::move(command));
    wait_for_health(port);
    return child;
  }

  // Waits until the server on `port` answers its health check (with any
  // status, when a knob makes it fail).
  static void wait_for_health(std::uint16_t port) {
    const platform::HttpRequest health{.url = "http://127.0.0.1:" + std::to_string(port) + "/api/health",
                             .timeout = std::chrono::seconds(2)};
    for (int i = 0; i < 300; ++i) {
      if (auto r = platform::http_send(health); r) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "no server answered on port " << port;
  }

  // Until the process has ended and, when it is a child of this process,
  // until it can be waited for: a killed process shows as a zombie while its
  // other threads are still being torn down, and only then can its parent
  // see its end.
  static void wait_until_dead(std::uint32_t pid) {
    auto ended = [pid] {
      if (platform::pid_is_alive(pid)) return false;
      siginfo_t info{};
      const int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
      return r != 0 || info.si_pid == static_cast<pid_t>(pid);
    };
    for (int i = 0; i < 500 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // The command line of a child shows once the kernel has filled it in.
  static void wait_for_cmdline(std::uint32_t pid) {
    for (int i = 0; i < 500; ++i) {
      auto args = platform::process_cmdline(pid);
      if (!args || !args->empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // A virtual environment of Debian's Python whose site folder finds the
  // stand-in server package of the source tree.
  std::string make_venv() {
    const std::filesystem::path venv = tmp / "venv";
    auto made = testing::run_tool({"/usr/bin/python3", "-m", "venv", "--without-pip", venv.string()});
    if (made.exit_code != 0) throw std::runtime_error("venv: " + made.err);
    for (const auto& lib : std::filesystem::directory_iterator(venv / "lib")) {
      testing::write_text(lib.path() / "site-packages" / "standin.pth",
                          (testing::source_dir() / "standin-server").string() + "\n");
    }
    return venv.string();
  }
};

}  // namespace tallowick
