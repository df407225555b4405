// Stopping one server process: the shutdown request of its HTTP API first,
// the forced kill after that.
#pragma once

#include <cstdint>
#include <optional>

#include "backend/pid_file.h"
#include "core/result.h"

namespace tallowick {

// Asks the server on `port` (kDefaultServerPort when none) to shut down and
// gives it about 5 s to end; kills it when the request fails, is refused or
// the time runs out, and gives the kill about 2 s. A port where nothing
// answers the health check, or whose server names another pid there, gets
// no shutdown request: the process is killed at once. A dead pid (0 included)
// is success at once, without a request. The caller makes sure that `pid`
// is this product's server.
// Errors: the kill's text; "pid {} still running after graceful + forced stop".
Result<void> graceful_stop_pid(std::uint32_t pid, std::optional<std::uint16_t> port);

// Stops the server of one pid-file entry and deletes the entry's pid file
// and heartbeat file. A live process that is not this product's server (the
// pid was reused) is left running; only the files go. When the stop fails,
// its text is the answer and both files stay.
Result<void> stop_pid_file_backend(const PidFileEntry& entry, std::optional<std::uint16_t> port);

}  // namespace tallowick
