/*
 * Builds a status answer from the given running flag, pid and pid file, adding phase, age and
 * staleness from the workspace's heartbeat when one can be read.
 */
#include "backend/service_status.h"

#include "backend/heartbeat.h"

namespace tallowick {

ServiceStatus build_service_status(std::string_view workspace_id, bool running, std::optional<std::uint32_t> pid,
                                   std::string pid_file) {
  ServiceStatus status{.running = running, .pid = pid, .pid_file = std::move(pid_file)};
  // Without a heartbeat, the staleness and age stay unset.
  if (auto beat = read_heartbeat(workspace_id)) {
    const double age = heartbeat_age_secs(*beat);
    status.heartbeat_phase = beat->phase;
    // For example, an age of 31.2 s is stale.
    status.heartbeat_stale = age > kStatusStaleSecs;
    status.heartbeat_age_secs = age;
  }
  return status;
}

}  // namespace tallowick
