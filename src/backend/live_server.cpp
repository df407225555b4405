/*
 * Returns the first listed pid file whose pid and start time is_our_backend_process accepts, as
 * text; listing order picks among several.
 */
#include "backend/live_server.h"

#include "backend/pid_file.h"
#include "backend/process_identity.h"

namespace tallowick {

std::optional<std::string> live_server_in_run_dir() {
  for (const PidFileEntry& entry : list_pid_files()) {
    if (is_our_backend_process(entry.started_at, entry.pid))
      return entry.workspace_id + " (PID=" + std::to_string(entry.pid) + ")";
  }
  return std::nullopt;
}

}  // namespace tallowick
