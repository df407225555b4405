// The status answer of the service start, stop and status commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_record.h"

namespace tallowick {

struct ServiceStatus {
  bool running = false;
  std::optional<std::uint32_t> pid;
  std::string pid_file;
  std::string heartbeat_phase;                    // "" without a heartbeat
  std::optional<bool> heartbeat_stale;            // older than 30 s
  std::optional<double> heartbeat_age_secs;

  static constexpr std::string_view json_name = "ServiceStatus";
  static constexpr auto json_fields() {
    return std::tuple{field("running", &ServiceStatus::running), field("pid", &ServiceStatus::pid),
                      field("pidFile", &ServiceStatus::pid_file),
                      field("heartbeatPhase", &ServiceStatus::heartbeat_phase),
                      field("heartbeatStale", &ServiceStatus::heartbeat_stale),
                      field("heartbeatAgeSecs", &ServiceStatus::heartbeat_age_secs)};
  }
};

// The status shows a heartbeat as stale beyond this age (strictly), well
// before the supervisor treats the server as hung (kHeartbeatStaleSecs).
inline constexpr double kStatusStaleSecs = 30;

// `running`, `pid` and `pid_file` as given; the heartbeat fields from the
// workspace's heartbeat file. Never fails.
ServiceStatus build_service_status(std::string_view workspace_id, bool running, std::optional<std::uint32_t> pid,
                                   std::string pid_file);

}  // namespace tallowick
