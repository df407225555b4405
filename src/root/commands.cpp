/*
 * Registers the data-root, platform, state, workspace, workspace file and backup commands in the
 * command table, all run synchronously. The list given with each command names the JSON keys its
 * arguments are read from.
 */
#include "root/commands.h"

#include "root/app_state.h"
#include "root/data_root.h"
#include "root/workspace_backup_export.h"
#include "root/workspace_backup_import.h"
#include "root/workspace_files.h"
#include "root/workspace_registry.h"

namespace tallowick {

void register_root_commands(CommandTable& table, LiveServerProbe live_server) {
  table.add("get_root_dir_info", RunKind::Sync, get_root_dir_info, {});
  table.add("get_platform_info", RunKind::Sync, get_platform_info, {});
  // Both root-migration commands wrap their function in a lambda that supplies the live-server
  // probe, which is not a command argument.
  table.add(
      "preflight_migrate_root", RunKind::Sync,
      [live_server](std::string target_path) { return preflight_migrate_root(std::move(target_path), live_server); },
      {"targetPath"});
  table.add(
      "set_custom_root_dir", RunKind::Sync,
      [live_server = std::move(live_server)](std::optional<std::string> path, bool migrate) {
        return set_custom_root_dir(std::move(path), migrate, live_server);
      },
      {"path", "migrate"});

  // The state getters and is_first_run take no keys; each setter takes one boolean, enabled.
  table.add("is_first_run", RunKind::Sync, is_first_run, {});
  table.add("get_auto_update", RunKind::Sync, get_auto_update, {});
  table.add("get_auto_start_backend", RunKind::Sync, get_auto_start_backend, {});
  table.add("set_auto_update", RunKind::Sync, set_auto_update, {"enabled"});
  table.add("set_auto_start_backend", RunKind::Sync, set_auto_start_backend, {"enabled"});

  table.add("create_workspace", RunKind::Sync, create_workspace, {"id", "name", "setCurrent"});
  table.add("list_workspaces", RunKind::Sync, list_workspaces, {});
  table.add("set_current_workspace", RunKind::Sync, set_current_workspace, {"id"});
  table.add("get_current_workspace_id", RunKind::Sync, get_current_workspace_id, {});

  table.add("workspace_read_file", RunKind::Sync, workspace_read_file, {"workspaceId", "relativePath"});
  table.add("workspace_write_file", RunKind::Sync, workspace_write_file, {"workspaceId", "relativePath", "content"});
  table.add("workspace_update_env", RunKind::Sync, workspace_update_env, {"workspaceId", "entries"});

  table.add("export_workspace_backup", RunKind::Sync, export_workspace_backup,
            {"workspaceId", "outputDir", "includeUserdata", "includeMedia", "apiPort"});
  table.add("import_workspace_backup", RunKind::Sync, import_workspace_backup, {"workspaceId", "zipPath", "apiPort"});
}

}  // namespace tallowick
