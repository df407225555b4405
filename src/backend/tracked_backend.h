// The server child that this process started itself. Only its own handle
// waits for it or kills it, and its pid stays reserved for it until the
// handle has reaped it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/process.h"

namespace tallowick {

struct TrackedBackend {
  platform::Child child;
  std::string workspace_id;
  std::uint64_t started_at = 0;  // unix seconds, as in the pid file
  std::uint32_t pid = 0;
};

// At most one record: that of the most recent successful start, whatever
// its workspace. Replacing or dropping a record closes its handle and leaves
// its process running. Held only for short steps, except by the stop of a
// tracked child (up to about 20 s).
struct TrackedBackendSlot {
  std::mutex mutex;
  std::optional<TrackedBackend> record;
};

// Never destroyed: the record may outlive static destruction at exit.
extern TrackedBackendSlot& TRACKED_BACKEND;

// Whether the tracked child has ended, asked through its handle without
// waiting; none when the question fails.
std::optional<bool> tracked_child_exited(TrackedBackend& tracked);

// Stops a tracked child: the graceful stop by pid on `port`, then, while it
// still lives, a kill through its handle and a wait of at most 5 s. Results
// are ignored: the caller goes on as if the child had ended.
void stop_tracked_child(TrackedBackend& tracked, std::uint16_t port);

}  // namespace tallowick
