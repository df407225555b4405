// The program's tray icon: its menu, clicks on the icon, the tooltip that
// follows the server's state, and the quit that stops every server first.
#pragma once

#include <string>

#include "core/command_table.h"
#include "core/invoke.h"
#include "core/result.h"
#include "framework/tray.h"

namespace tallowick {

// The tray `main_tray` has five items: open_status, open_web, show, hide,
// quit. The chosen item by its id; any other id does nothing.
void tray_menu_handler(AppHandle& app, const std::string& item_id);

// A left click or double click brings `main` to the front with the status
// panel.
void tray_icon_handler(AppHandle& app, framework::TrayClick click);

// The tooltip for "alive", "degraded" and "dead" (anything else: the plain
// name); "dead" also raises a desktop notification, each time.
void set_tray_backend_status(AppHandle& app, std::string status);

// The web console of the current workspace ("default" without one) in the
// default browser.
void open_web_console();

// Stops every server of the program, then ends it with exit code 0; when a
// server is left, `main` comes to the front with the quit-failure message
// instead and the program runs on.
void quit_from_tray(AppHandle& app);

void register_tray_commands(CommandTable& table);

}  // namespace tallowick
