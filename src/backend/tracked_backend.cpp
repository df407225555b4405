#include "backend/tracked_backend.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "backend/graceful_stop.h"
#include "backend/pid_file.h"
#include "backend/process_identity.h"
#include "platform/process_info.h"

namespace tallowick {

namespace {

struct TrackedBackendSlot {
  std::mutex mutex;
  std::optional<TrackedBackend> record;
};

// Never destroyed: the record may outlive static destruction at exit.
TrackedBackendSlot& slot() {
  static TrackedBackendSlot& the_slot = *new TrackedBackendSlot();
  return the_slot;
}

}  // namespace

ChildState tracked_child_state(TrackedBackend& tracked) {
  auto status = tracked.child.try_wait();
  if (!status) return ChildState::Unknown;
  return status->has_value() ? ChildState::Exited : ChildState::Running;
}

void stop_tracked_child(TrackedBackend& tracked, std::uint16_t port) {
  (void)graceful_stop_pid(tracked.pid, port);
  if (is_process_alive(tracked.pid)) {
    (void)tracked.child.kill();
    // A child that a kill cannot end (stuck in the kernel) must not hold the
    // lock, and every command waiting for it, forever.
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(5);
    while (tracked_child_state(tracked) == ChildState::Running && steady_clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(20));
  }
  // The child was started to lead a process group of its own. It may have
  // ended before this stop (the window asks the server to shut down first)
  // and left a worker there, holding its port: that goes with it too.
  (void)platform::kill_process_group(tracked.pid);
}

void track_backend(TrackedBackend tracked) {
  std::lock_guard lock(slot().mutex);
  slot().record.emplace(std::move(tracked));
}

std::optional<TrackedAnswer> ask_tracked_backend(std::string_view workspace_id, ChildState unknown, EndedFiles files) {
  std::lock_guard lock(slot().mutex);
  auto& record = slot().record;
  if (!record || record->workspace_id != workspace_id) return std::nullopt;
  TrackedAnswer answer{record->pid, tracked_child_state(*record)};
  const ChildState counted = answer.state == ChildState::Unknown ? unknown : answer.state;
  if (counted != ChildState::Running) {
    record.reset();
    if (files == EndedFiles::Remove) remove_server_files(workspace_id);
  }
  return answer;
}

bool backend_still_runs(std::uint32_t pid) {
  std::lock_guard lock(slot().mutex);
  auto& record = slot().record;
  if (!record || record->pid != pid) return is_process_alive(pid);
  const ChildState state = tracked_child_state(*record);
  const bool alive = state == ChildState::Unknown ? is_process_alive(pid) : state == ChildState::Running;
  if (!alive) record.reset();
  return alive;
}

bool stop_tracked_backend(std::string_view workspace_id, std::uint16_t port, const std::function<void()>& then) {
  std::lock_guard lock(slot().mutex);
  auto& record = slot().record;
  if (!record || record->workspace_id != workspace_id) return false;
  stop_tracked_child(*record, port);
  then();
  record.reset();
  return true;
}

bool stop_any_tracked_backend(const std::function<std::uint16_t(const std::string& workspace)>& port_of,
                              const std::function<void(const std::string& workspace)>& then) {
  std::lock_guard lock(slot().mutex);
  auto& record = slot().record;
  if (!record) return false;
  stop_tracked_child(*record, port_of(record->workspace_id));
  then(record->workspace_id);
  record.reset();
  return true;
}

std::optional<std::string> tracked_backend_workspace() {
  std::lock_guard lock(slot().mutex);
  if (!slot().record) return std::nullopt;
  return slot().record->workspace_id;
}

std::optional<TrackedBackend> take_tracked_backend() {
  std::lock_guard lock(slot().mutex);
  return std::exchange(slot().record, std::nullopt);
}

}  // namespace tallowick
