// The status answer of the service start, stop and status commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tallowick {

struct ServiceStatus {
  bool running = false;
  std::optional<std::uint32_t> pid;
  std::string pid_file;
  std::string heartbeat_phase;                    // "" without a heartbeat
  std::optional<bool> heartbeat_stale;            // older than 30 s
  std::optional<double> heartbeat_age_secs;

  // {"running","pid","pidFile","heartbeatPhase","heartbeatStale","heartbeatAgeSecs"}
  Json to_json() const;
};

// The status shows a heartbeat as stale beyond this age (strictly), well
// before the supervisor treats the server as hung (kHeartbeatStaleSecs).
inline constexpr double kStatusStaleSecs = 30;

// `running`, `pid` and `pid_file` as given; the heartbeat fields from the
// workspace's heartbeat file. Never fails.
ServiceStatus build_service_status(std::string_view workspace_id, bool running, std::optional<std::uint32_t> pid,
                                   std::string pid_file);

}  // namespace tallowick
