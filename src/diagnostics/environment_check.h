// What the data root holds of an earlier installation, and the backup of a
// workspace's .env.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"

namespace tallowick {

struct EnvironmentCheck {
  std::string tallowick_root;
  bool has_old_venv = false;
  bool has_old_runtime = false;
  bool has_old_workspaces = false;
  std::optional<std::string> old_version;
  std::string current_version;
  std::vector<std::string> running_processes;  // "PID {} (workspace: {})"
  std::uint64_t disk_usage_mb = 0;
  std::vector<std::string> conflicts;

  static constexpr std::string_view json_name = "EnvironmentCheck";
  static constexpr auto json_fields() {
    return std::tuple{field("tallowickRoot", &EnvironmentCheck::tallowick_root),
                      field("hasOldVenv", &EnvironmentCheck::has_old_venv),
                      field("hasOldRuntime", &EnvironmentCheck::has_old_runtime),
                      field("hasOldWorkspaces", &EnvironmentCheck::has_old_workspaces),
                      field("oldVersion", &EnvironmentCheck::old_version),
                      field("currentVersion", &EnvironmentCheck::current_version),
                      field("runningProcesses", &EnvironmentCheck::running_processes),
                      field("diskUsageMb", &EnvironmentCheck::disk_usage_mb),
                      field("conflicts", &EnvironmentCheck::conflicts)};
  }
};

// Looks at the data root and changes nothing; never fails. `app_version` is
// the program's own version. A pid file of the run folder counts when its
// process lives, whatever that process is.
EnvironmentCheck check_environment(std::string_view app_version);

// Copies the workspace's .env byte for byte to `dest_path` (a file path,
// its folders created), or without one to
// `<Downloads>/tallowick-env-backup-<unix seconds>.env`, and answers where.
// The copy is readable by the user only and replaces only a regular file (a
// FIFO, socket or device there is refused). Errors: "invalid workspace id: {}",
// "No .env file found in workspace", the Downloads folder's errors,
// "Cannot create directory: {}", "Failed to copy .env: {}".
Result<std::string> export_env_backup(const std::string& workspace_id, const std::optional<std::string>& dest_path);

}  // namespace tallowick
