// Starting the program when the user logs in: the commands of the interface
// and the setup step's repair of a missing entry. The entry starts the
// program with --background, so that it begins in the tray.
#pragma once

#include "core/command_table.h"
#include "core/invoke.h"
#include "core/result.h"
#include "platform/launch_at_login.h"

namespace tallowick {

// This program's entry: its identifier, its product name, its own
// executable and "--background". Fails when the executable cannot be found.
Result<platform::LoginLaunch> login_launch();

// "autostart is_enabled failed: {}"
Result<bool> autostart_is_enabled(AppHandle& app);

// Enables or disables the entry, then records the choice as autoStartBackend
// in state.json under the state lock; a failure to record it is not
// reported. "autostart enable failed: {}", "autostart disable failed: {}"
// leave state.json as it was.
Result<void> autostart_set_enabled(AppHandle& app, bool enabled);

// When autoStartBackend is true and the entry is missing or switched off,
// writes it again; says so (or why it could not) on standard error.
void repair_launch_at_login();

void register_launch_at_login_commands(CommandTable& table);

}  // namespace tallowick
