#include "backend/graceful_stop.h"

#include <chrono>
#include <string>
#include <thread>

#include "backend/process_identity.h"
#include "platform/http_client.h"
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

bool shutdown_accepted(std::uint16_t port) {
  auto answer = platform::http_send(shutdown_request(port));
  return answer && answer.response().success();
}

}  // namespace

Result<void> graceful_stop_pid(std::uint32_t pid, std::optional<std::uint16_t> port) {
  if (!is_process_alive(pid)) return ok();
  if (shutdown_accepted(port.value_or(kDefaultServerPort)) && wait_until_gone(pid, 25)) return ok();
  if (is_process_alive(pid)) {
    if (auto killed = kill_process(pid); !killed) return killed;
  }
  if (wait_until_gone(pid, 10) || !is_process_alive(pid)) return ok();
  return fail("pid " + std::to_string(pid) + " still running after graceful + forced stop");
}

Result<void> stop_pid_file_backend(const PidFileEntry& entry, std::optional<std::uint16_t> port) {
  if (is_our_backend_process(entry.started_at, entry.pid)) {
    if (auto stopped = graceful_stop_pid(entry.pid, port); !stopped) return stopped;
  }
  remove_entry_files(entry);
  return ok();
}

}  // namespace tallowick
