/*
 * Locates, reads, deletes and ages each workspace's heartbeat file at
 * <workspace>/data/backend.heartbeat, classifying it as missing, stale or fresh.
 */
#include "backend/heartbeat.h"

#include "backend/record_file.h"
#include "core/clock.h"
#include "platform/file_io.h"
#include "root/workspace_id.h"

namespace tallowick {

namespace fs = std::filesystem;

fs::path heartbeat_path(std::string_view workspace_id) {
  return workspace_dir(workspace_id) / "data" / "backend.heartbeat";
}

Result<HeartbeatData> parse_heartbeat_json(std::string_view raw) { return parse_record<HeartbeatData>(raw); }

std::optional<HeartbeatData> read_heartbeat(std::string_view workspace_id) {
  // Ids come from pid-file names too; one such as ".." must not lead the
  // program to a file outside the workspaces.
  if (!check_workspace_id(workspace_id)) return std::nullopt;
  // A file that cannot be read or parsed yields nullopt just like an absent one, so
  // heartbeat_is_stale reports it as Missing.
  auto text = read_record_file(heartbeat_path(workspace_id));
  if (!text) return std::nullopt;
  auto data = parse_heartbeat_json(*text);
  if (!data) return std::nullopt;
  return std::move(*data);
}

void remove_heartbeat_file(std::string_view workspace_id) {
  // An invalid id deletes nothing.
  if (!check_workspace_id(workspace_id)) return;
  (void)platform::remove_entry(heartbeat_path(workspace_id));
}

// Now minus the recorded timestamp; a timestamp in the future gives a negative age.
double heartbeat_age_secs(const HeartbeatData& beat) {
  return static_cast<double>(unix_seconds()) - beat.timestamp;
}

HeartbeatAge heartbeat_is_stale(std::string_view workspace_id) {
  auto beat = read_heartbeat(workspace_id);
  if (!beat) return HeartbeatAge::Missing;
  // Only an age strictly above kHeartbeatStaleSecs is stale, so an age exactly at the limit, or a
  // negative one, is Fresh.
  return heartbeat_age_secs(*beat) > kHeartbeatStaleSecs ? HeartbeatAge::Stale : HeartbeatAge::Fresh;
}

}  // namespace tallowick
