/*
 * Assembles the command table the program serves: each subsystem adds its own rows, and those that
 * need outside facts take them from CommandSettings instead of finding them out.
 * program_command_settings fills those facts for the running program, with the removal refusal
 * default-constructed; tests pass their own settings to the same build_command_table.
 */
#include "shell/command_registry.h"

#include "backend/commands.h"
#include "backend/live_server.h"
#include "bridge/commands.h"
#include "diagnostics/commands.h"
#include "python_env/commands.h"
#include "root/commands.h"
#include "shell/app_config.h"
#include "shell/desktop_open.h"
#include "interface_http/commands.h"
#include "shell/launch_at_login.h"
#include "shell/tray.h"
#include "shell/window_commands.h"

namespace tallowick {

CommandSettings program_command_settings() {
  return {bundled_server_of_program(), default_package_index_fallbacks(), {}, default_cli_settings()};
}

std::shared_ptr<const CommandTable> build_command_table(const CommandSettings& settings) {
  // The table is filled while mutable and handed out as shared and const, so callers cannot add
  // rows afterwards.
  auto table = std::make_shared<CommandTable>();
  register_root_commands(*table, live_server_in_run_dir);
  register_python_env_commands(*table, {settings.server, settings.package_indexes});
  register_backend_commands(*table, settings.server);
  register_interface_http_commands(*table);
  register_bridge_commands(*table, settings.server);
  register_cli_commands(*table, settings.cli);
  register_desktop_open_commands(*table);
  register_launch_at_login_commands(*table);
  register_tray_commands(*table);
  register_window_commands(*table);
  register_diagnostics_commands(*table, {kAppVersion, settings.server, settings.refuse_removal});
  return table;
}

}  // namespace tallowick
