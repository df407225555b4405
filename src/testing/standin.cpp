#include "testing/standin.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/file_handle.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "testing/loopback_http_server.h"

namespace tallowick::testing {

StandinServer::StandinServer(const std::filesystem::path& workspace, const std::map<std::string, std::string>& knobs)
    : port_(unused_loopback_port()) {
  write_text(workspace / ".env", "API_PORT=" + std::to_string(port_) + "\n");
  platform::Command command{.program = "/usr/bin/python3", .args = {"-m", "tallowick.main", "serve"}};
  const auto inherited = command.env.vars();
  for (const auto& [name, value] : inherited) {
    if (name.starts_with("PYTHON") || name.starts_with("TALLOWICK_STANDIN_")) command.env.remove(name);
  }
  command.env.set("PYTHONPATH", (source_dir() / "standin-server").string());
  command.env.set("PYTHONDONTWRITEBYTECODE", "1");
  // Knobs are set last, so they can override PYTHONPATH and the rest.
  for (const auto& [name, value] : knobs) command.env.set(name, value);
  command.cwd = workspace;
  auto log = platform::open_for_append(log_dir_ / "serve.log");
  if (!log) throw std::runtime_error("stand-in log: " + log.error());
  // One handle shared by both streams keeps stdout and stderr together in a single log.
  auto shared = std::make_shared<const platform::FileHandle>(std::move(*log));
  command.out = platform::Stdio::to_file(shared);
  command.err = platform::Stdio::to_file(shared);
  auto child = platform::spawn(command);
  if (!child) throw std::runtime_error("cannot start the stand-in: " + child.error());
  child_ = std::make_unique<platform::Child>(std::move(*child));

  platform::HttpRequest health;
  health.url = "http://127.0.0.1:" + std::to_string(port_) + "/api/health";
  health.timeout = std::chrono::seconds(2);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Any status will do: a knob may make the health answer fail.
  while (!platform::http_send(health)) {
    auto ended = child_->try_wait();
    // Gives up when the 30-second deadline has passed, when the child's state cannot be read, or
    // when it has exited; each health request waits at most 2 seconds.
    if (std::chrono::steady_clock::now() > deadline || !ended || ended->has_value()) {
      (void)child_->kill();
      (void)child_->wait();
      throw std::runtime_error("the stand-in did not come up:\n" + output());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

StandinServer::~StandinServer() {
  (void)child_->kill();
  (void)child_->wait();
}

std::string StandinServer::output() const { return read_text(log_dir_ / "serve.log"); }

}  // namespace tallowick::testing
