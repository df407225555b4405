#include "backend/graceful_stop.h"

#include <chrono>
#include <string>
#include <thread>

#include "backend/health_answer.h"
#include "backend/process_identity.h"
#include "core/json.h"
#include "platform/http_client.h"
#include "platform/process_info.h"
#include "server_api/server_port.h"
#include "server_api/server_requests.h"

namespace tallowick {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(200);

// Polls up to `polls` times, kPollInterval apart; true once the pid is gone.
bool wait_until_gone(std::uint32_t pid, int polls) {
  for (int i = 0; i < polls; ++i) {
    if (!is_process_alive(pid)) return true;
    std::this_thread::sleep_for(kPollInterval);
  }
  return false;
}

// Whether the server on `port` may be asked to shut down in place of `pid`.
// The port comes from the workspace's `.env`, which may have changed (or
// gone with its folder, leaving the default) while the server ran; another
// workspace's server listening there now says so by its pid and is spared.
// Nothing answering at all makes a shutdown request pointless too. An
// answer that names no pid (refused, not JSON) is no proof of a stranger.
bool may_ask_for_shutdown(std::uint32_t pid, std::uint16_t port) {
  auto answer = platform::http_send(health_request(port));
  if (!answer) return false;
  if (!answer.response().success()) return true;
  auto body = parse_json_strict(answer.response().body);
  if (!body) return true;
  const auto named = read_health_answer(*body).pid;
  return !named || *named == pid;
}

bool shutdown_accepted(std::uint16_t port) {
  auto answer = platform::http_send(shutdown_request(port));
  return answer && answer.response().success();
}

Result<void> stop_process(std::uint32_t pid, std::uint16_t port) {
  if (may_ask_for_shutdown(pid, port) && shutdown_accepted(port) && wait_until_gone(pid, 25)) return ok();
  if (is_process_alive(pid)) {
    if (auto killed = kill_process(pid); !killed) return killed;
  }
  if (wait_until_gone(pid, 10) || !is_process_alive(pid)) return ok();
  return fail("pid " + std::to_string(pid) + " still running after graceful + forced stop");
}

}  // namespace

Result<void> graceful_stop_pid(std::uint32_t pid, std::optional<std::uint16_t> port) {
  if (!is_process_alive(pid)) return ok();
  // A server started in a session of its own leads its process group. What
  // it left there when it ended (a forked worker still holding its port, a
  // helper) is part of it: left alone, the next start found its port busy.
  const bool leader = platform::leads_process_group(pid);
  auto stopped = stop_process(pid, port.value_or(kDefaultServerPort));
  if (stopped && leader) (void)platform::kill_process_group(pid);
  return stopped;
}

Result<void> stop_pid_file_backend(const PidFileEntry& entry, std::optional<std::uint16_t> port) {
  if (is_our_backend_process(entry.started_at, entry.pid)) {
    if (auto stopped = graceful_stop_pid(entry.pid, port); !stopped) return stopped;
  }
  remove_entry_files(entry);
  return ok();
}

}  // namespace tallowick
