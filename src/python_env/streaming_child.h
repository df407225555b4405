// Runs a child whose output the interface watches while it runs: both of its
// output streams are read by two threads of their own and handed on piece by
// piece, in the order they arrive, as the child writes them.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/exit_status.h"
#include "core/result.h"
#include "platform/process.h"

namespace tallowick {

// Largest piece a reader hands on.
inline constexpr std::size_t kStreamPieceBytes = 4096;
// How long the runner waits for a piece before it asks whether the child
// has exited.
inline constexpr std::chrono::milliseconds kStreamPollInterval{120};
// How long the readers get, once the child has exited, to finish: a process
// that the child left behind may hold the pipes open for ever.
inline constexpr std::chrono::milliseconds kStreamDrainCap{2000};

// Runs `command` (its standard input the null device, both outputs piped).
// `on_piece` first receives "\n=== <label> ===\n", then every piece of output
// (lossy UTF-8, never split into lines or held back); `collected` gets
// "=== <label> ===\n", the same pieces and a closing "\n\n".
// Errors: "<label> failed to start: <os error>", "<label> stdout pipe
// missing", "<label> stderr pipe missing", "<label> wait failed: <os error>".
Result<ExitStatus> run_streaming_child(platform::Command command, const std::string& label, std::string& collected,
                                       const std::function<void(const std::string&)>& on_piece);

}  // namespace tallowick
