#include "backend/service_status.h"

#include <cmath>

#include "backend/heartbeat.h"

namespace tallowick {

Json ServiceStatus::to_json() const {
  Json j = Json::object();
  j["running"] = running;
  j["pid"] = pid ? Json(*pid) : Json(nullptr);
  j["pidFile"] = pid_file;
  j["heartbeatPhase"] = heartbeat_phase;
  j["heartbeatStale"] = heartbeat_stale ? Json(*heartbeat_stale) : Json(nullptr);
  j["heartbeatAgeSecs"] =
      heartbeat_age_secs && std::isfinite(*heartbeat_age_secs) ? Json(*heartbeat_age_secs) : Json(nullptr);
  return j;
}

ServiceStatus build_service_status(std::string_view workspace_id, bool running, std::optional<std::uint32_t> pid,
                                   std::string pid_file) {
  ServiceStatus status{.running = running, .pid = pid, .pid_file = std::move(pid_file)};
  if (auto beat = read_heartbeat(workspace_id)) {
    const double age = heartbeat_age_secs(*beat);
    status.heartbeat_phase = beat->phase;
    status.heartbeat_stale = age > kStatusStaleSecs;
    status.heartbeat_age_secs = age;
  }
  return status;
}

}  // namespace tallowick
