// Stopping the server of one workspace and asking whether it runs.
#pragma once

#include <string>

#include "backend/service_status.h"
#include "core/result.h"

namespace tallowick {

// Stops the workspace's server: its tracked child (shutdown request, then a
// kill through its handle) or else the pid file's process when it is this
// product's server; deletes the pid file and the heartbeat file and waits
// about 10 s at most for the port to be free. Answers not running.
// Error: "failed to stop service: {}" (the pid file and heartbeat stay).
Result<ServiceStatus> tallowick_service_stop(std::string workspace_id);

// Whether the workspace's server runs, from its tracked child or its pid
// file, with what its heartbeat says. Files that name an ended or foreign
// process are deleted. Never fails; an invalid id is not running.
ServiceStatus tallowick_service_status(std::string workspace_id);

// Whether the workspace's server runs; a server whose heartbeat is more than
// 60 s old is stopped and counts as not running. Never fails.
bool tallowick_check_pid_alive(std::string workspace_id);

}  // namespace tallowick
