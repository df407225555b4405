// Stopping every server at once: on the interface's request (and the factory
// reset's), at the exit of the event loop, and the filter with which the tray
// quit sees what still runs.
//
// A pid file may outlive its server and name a process that has since
// reused the pid: such a process is never stopped, its files only go.
#pragma once

#include <cstdint>
#include <vector>

#include "backend/pid_file.h"

namespace tallowick {

// Stops the server of every pid file whose process lives and is this
// product's server (shutdown request, then kill; its pid and heartbeat files
// go), external ones included, then sweeps the orphans. Answers the pids
// stopped or swept, each once: the pid-file servers in listing order (also
// when their stop failed), then the sweep's. A pid file whose process lives
// but is anything else loses its files and is not answered; one whose
// process is dead is left alone.
std::vector<std::uint32_t> tallowick_stop_all_processes();

// The entries whose process lives, that are not tagged "external" and whose
// server no other running copy of the program claims, in their order.
std::vector<PidFileEntry> keep_live_own_backends(std::vector<PidFileEntry> entries);

// What the program does at the exit event of its event loop: every pid file
// not tagged "external" loses its process (killed at once, without a
// shutdown request, when it is this product's server, with the process group
// it leads), its pid file and its heartbeat file; then the orphan sweep runs.
// The servers that another running copy of the program claims are left to
// it, by both. Waits for nothing.
void kill_backends_on_exit();

}  // namespace tallowick
