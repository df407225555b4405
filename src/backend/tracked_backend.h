// The server child that this process started itself. Only its own handle
// waits for it or kills it, and its pid stays reserved for it until the
// handle has reaped it.
//
// At most one is tracked: that of the most recent successful start, whatever
// its workspace. Replacing or dropping it closes its handle and leaves its
// process running. Every function here takes the one lock that guards it,
// held only for short steps, except by the stops (up to about 20 s), so that
// no start or status sees a half-stopped child.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace tallowick {

struct TrackedBackend {
  platform::Child child;
  std::string workspace_id;
  std::uint64_t started_at = 0;  // unix seconds, as in the pid file
  std::uint32_t pid = 0;
};

// What the tracked child's own handle says, asked without waiting; Unknown
// when the question fails.
enum class ChildState { Running, Exited, Unknown };

ChildState tracked_child_state(TrackedBackend& tracked);

// Stops a tracked child: the graceful stop by pid on `port`, then, while it
// still lives, a kill through its handle and a wait of at most 5 s. Results
// are ignored: the caller goes on as if the child had ended.
void stop_tracked_child(TrackedBackend& tracked, std::uint16_t port);

// Tracks the child of a start, in place of any earlier one.
void track_backend(TrackedBackend tracked);

// The tracked child of `workspace_id`: its pid and state; none when another
// workspace's child or none is tracked. A child whose state is Exited, or
// Unknown when `unknown` says Exited, is dropped at once, and its pid and
// heartbeat files with it when `files` says so.
struct TrackedAnswer {
  std::uint32_t pid = 0;
  ChildState state = ChildState::Unknown;
};
enum class EndedFiles { Keep, Remove };
std::optional<TrackedAnswer> ask_tracked_backend(std::string_view workspace_id, ChildState unknown, EndedFiles files);

// Whether the server of `pid` still runs: its handle tells when it is the
// tracked child (a dead child's pid may look alive for a moment), dropping
// it when it has ended; otherwise the pid tells.
bool backend_still_runs(std::uint32_t pid);

// When the tracked child is `workspace_id`'s: stops it on `port`, runs
// `then` and drops it, all under the lock, and answers true.
bool stop_tracked_backend(std::string_view workspace_id, std::uint16_t port, const std::function<void()>& then);

// The tray's quit: stops the tracked child, whatever its workspace, on the
// port that `port_of` gives for its workspace, runs `then` with the
// workspace and drops it, all under the lock, so that nobody sees the slot
// empty while the child still runs. False when none is tracked.
bool stop_any_tracked_backend(const std::function<std::uint16_t(const std::string& workspace)>& port_of,
                              const std::function<void(const std::string& workspace)>& then);

// The workspace of the tracked child, if any.
std::optional<std::string> tracked_backend_workspace();

// Takes the tracked child out, if any; the slot stays empty. Its process
// runs on unless the caller ends it through the handle.
std::optional<TrackedBackend> take_tracked_backend();

}  // namespace tallowick
