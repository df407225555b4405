/*
 * Builds the start log's path under the data root and appends timestamped lines to it, creating
 * the logs folder first if needed.
 */
#include "backend/autostart_log.h"

#include <string>

#include "core/clock.h"
#include "platform/file_handle.h"
#include "platform/file_io.h"
#include "root/data_root.h"

namespace tallowick {

std::filesystem::path autostart_log_path() { return resolve_root_dir() / "logs" / "autostart.log"; }

void append_autostart_log(std::string_view message) {
  const std::filesystem::path path = autostart_log_path();
  (void)platform::create_dir_all(path.parent_path());
  // The stamp is whole unix seconds, and the newline is part of the same single write.
  const std::string line = "[" + std::to_string(unix_seconds()) + "] " + std::string(message) + "\n";
  if (auto file = platform::open_for_append(path)) (void)file->write_all(line);
}

}  // namespace tallowick
