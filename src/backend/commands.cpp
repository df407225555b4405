/*
 * Registers the backend supervisor's commands in the command table, each run synchronously and
 * given the listed argument names in order.
 */
#include "backend/commands.h"

#include "backend/auto_start_flag.h"
#include "backend/backend_availability.h"
#include "backend/orphan_sweep.h"
#include "backend/service_control.h"
#include "backend/service_log.h"
#include "backend/service_start.h"
#include "backend/stop_all.h"

namespace tallowick {

void register_backend_commands(CommandTable& table, BundledServer server) {
  // An empty name list marks a command that takes no arguments.
  table.add("is_backend_auto_starting", RunKind::Sync, is_backend_auto_starting, {});
  // The captured copy of server means every start and availability check uses the bundled server
  // given at registration, while the caller supplies only the venv folder and workspace id.
  table.add("tallowick_service_start", RunKind::Sync,
            [server](std::string venv_dir, std::string workspace_id) {
              return tallowick_service_start(server, std::move(venv_dir), std::move(workspace_id));
            },
            {"venvDir", "workspaceId"});
  table.add("tallowick_service_stop", RunKind::Sync, tallowick_service_stop, {"workspaceId"});
  table.add("tallowick_service_status", RunKind::Sync, tallowick_service_status, {"workspaceId"});
  table.add("tallowick_check_pid_alive", RunKind::Sync, tallowick_check_pid_alive, {"workspaceId"});
  table.add("tallowick_service_log", RunKind::Sync, tallowick_service_log, {"workspaceId", "tailBytes"});
  table.add("check_backend_availability", RunKind::Sync,
            [server](std::string venv_dir) { return check_backend_availability(server, std::move(venv_dir)); },
            {"venvDir"});
  table.add("tallowick_list_processes", RunKind::Sync, tallowick_list_processes, {});
  table.add("tallowick_stop_all_processes", RunKind::Sync, tallowick_stop_all_processes, {});
}

}  // namespace tallowick
