// The heartbeat file that a running server keeps in its workspace,
// `<workspace>/data/backend.heartbeat`. The program only reads and deletes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_record.h"

namespace tallowick {

struct HeartbeatData {
  std::uint32_t pid = 0;
  double timestamp = 0;  // unix seconds of the last beat
  std::string phase;
  bool http_ready = false;

  static constexpr std::string_view json_name = "HeartbeatData";
  static constexpr auto json_fields() {
    return std::tuple{field("pid", &HeartbeatData::pid), field("timestamp", &HeartbeatData::timestamp),
                      field("phase", &HeartbeatData::phase, Presence::Optional),
                      field("http_ready", &HeartbeatData::http_ready, Presence::Optional)};
  }
};

// How old the heartbeat is for the supervisor's decisions.
enum class HeartbeatAge { Fresh, Stale, Missing };

// Beyond this age (strictly) a server counts as hung.
inline constexpr double kHeartbeatStaleSecs = 60;

std::filesystem::path heartbeat_path(std::string_view workspace_id);

Result<HeartbeatData> parse_heartbeat_json(std::string_view raw);

// The workspace's heartbeat; none when it is missing, unreadable, not UTF-8
// or rejected, and for an id that names no workspace folder.
std::optional<HeartbeatData> read_heartbeat(std::string_view workspace_id);

// Deletes the heartbeat file; failures (a missing file among them) are
// ignored. An id that names no workspace folder deletes nothing.
void remove_heartbeat_file(std::string_view workspace_id);

// The heartbeat's age, now in whole seconds minus its timestamp, against
// kHeartbeatStaleSecs. A timestamp in the future is fresh.
HeartbeatAge heartbeat_is_stale(std::string_view workspace_id);

// Now in whole unix seconds minus the beat's timestamp.
double heartbeat_age_secs(const HeartbeatData& beat);

}  // namespace tallowick
