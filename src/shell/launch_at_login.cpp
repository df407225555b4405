/*
 * Builds this program's login-launch entry and passes checks and changes of it to the platform
 * layer, giving each failure a prefixed message. The two commands go into a command table. After a
 * successful change, the setter records the choice in the app state under its lock. The repair
 * step reads that recorded choice and re-enables the entry when the choice is on but the entry
 * reads as off.
 */
#include "shell/launch_at_login.h"

#include "core/stderr.h"
#include "platform/process_info.h"
#include "root/app_state.h"
#include "shell/app_config.h"

namespace tallowick {

Result<platform::LoginLaunch> login_launch() {
  auto program = platform::current_exe_path();
  if (!program) return fail("cannot find the program's own executable");
  return platform::LoginLaunch{kAppIdentifier, kProductName, *program, {"--background"}};
}

Result<bool> autostart_is_enabled(AppHandle&) {
  auto launch = login_launch();
  // A failure to build the entry is carried into `enabled`, so both failures leave through one
  // error path with one prefix.
  auto enabled = launch ? platform::launch_at_login_enabled(*launch) : Result<bool>(fail(launch.error()));
  if (!enabled) return fail("autostart is_enabled failed: " + enabled.error());
  return *enabled;
}

Result<void> autostart_set_enabled(AppHandle&, bool enabled) {
  auto launch = login_launch();
  Result<void> changed = !launch    ? fail(launch.error())
                         : enabled ? platform::enable_launch_at_login(*launch)
                                   : platform::disable_launch_at_login(*launch);
  if (!changed) return fail((enabled ? "autostart enable failed: " : "autostart disable failed: ") + changed.error());
  // The choice is written only after the platform change succeeded, and only when the lock is
  // taken. Otherwise state.json stays as it was and the command still returns ok.
  if (auto lock = lock_app_state()) {
    AppStateFile state = load_app_state();
    state.auto_start_backend = enabled;
    (void)save_app_state(state);
  }
  return ok();
}

void repair_launch_at_login() {
  // Nothing is checked or written unless the recorded choice is on.
  if (load_app_state().auto_start_backend != true) return;
  auto launch = login_launch();
  auto enabled = launch ? platform::launch_at_login_enabled(*launch) : Result<bool>(fail(launch.error()));
  if (!enabled) return eprint("Auto-start check failed: " + enabled.error() + "\n");
  if (*enabled) return;
  eprint("Auto-start self-repair: registry entry missing, re-enabling...\n");
  // `launch` holds a value here, because a failed entry would already have made `enabled` fail and
  // returned above.
  if (auto repaired = platform::enable_launch_at_login(*launch); !repaired) {
    eprint("Auto-start self-repair failed: " + repaired.error() + "\n");
  }
}

void register_launch_at_login_commands(CommandTable& table) {
  table.add("autostart_is_enabled", RunKind::Sync, autostart_is_enabled, {});
  table.add("autostart_set_enabled", RunKind::Sync, autostart_set_enabled, {"enabled"});
}

}  // namespace tallowick
