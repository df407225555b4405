// Starting the program when the user logs in: an XDG autostart entry,
// `$XDG_CONFIG_HOME/autostart/<application id>.desktop`, which desktop
// sessions run at login.
//
//   LoginLaunch launch{"com.example.app", "Example", "/opt/example/app", {"--background"}};
//   enable_launch_at_login(launch);
//
// An entry counts as enabled when it exists, the user has not switched it
// off in it (`Hidden=true` or `X-GNOME-Autostart-enabled=false`) and its
// Exec starts this very program (another copy's entry does not count).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tallowick::platform {

struct LoginLaunch {
  std::string app_id;  // names the entry
  std::string name;    // what session settings show
  std::filesystem::path program;
  std::vector<std::string> args;
};

// Fails without a configuration folder (no home).
Result<std::filesystem::path> autostart_entry_path(std::string_view app_id);

// False when the entry is missing, switched off, not a desktop entry at all
// or starts another program than `launch.program` (the same file under
// another name counts as this one; extra arguments are the user's). Errors
// are OS error texts of an entry that exists but cannot be read.
Result<bool> launch_at_login_enabled(const LoginLaunch& launch);

// Writes the entry (atomically, creating its folder; through a link to it):
// one the user switched off is switched on again, one that starts another
// program starts this one, and what else the user put into an entry that is
// there stays (comments, keys, their arguments for this program). Errors are OS error texts, or a program
// path or argument that a desktop entry cannot hold (not UTF-8).
Result<void> enable_launch_at_login(const LoginLaunch& launch);

// Removes the entry; a missing one is success.
Result<void> disable_launch_at_login(const LoginLaunch& launch);

// The Exec value for the program and its arguments: each argument quoted
// where the Desktop Entry rules ask for it, "%" doubled, and a program whose
// path holds a "%" started by /bin/sh as its $0. A desktop-entry file escapes
// it once more as a string.
std::string desktop_exec_value(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace tallowick::platform
