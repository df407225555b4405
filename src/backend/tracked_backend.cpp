#include "backend/tracked_backend.h"

#include <chrono>
#include <thread>

#include "backend/graceful_stop.h"
#include "backend/process_identity.h"

namespace tallowick {

TrackedBackendSlot& TRACKED_BACKEND = *new TrackedBackendSlot();

std::optional<bool> tracked_child_exited(TrackedBackend& tracked) {
  auto status = tracked.child.try_wait();
  if (!status) return std::nullopt;
  return status->has_value();
}

void stop_tracked_child(TrackedBackend& tracked, std::uint16_t port) {
  (void)graceful_stop_pid(tracked.pid, port);
  if (!is_process_alive(tracked.pid)) return;
  (void)tracked.child.kill();
  // A child that a kill cannot end (stuck in the kernel) must not hold the
  // lock, and every command waiting for it, forever.
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + seconds(5);
  while (tracked_child_exited(tracked) == false && steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(20));
}

}  // namespace tallowick
