// The program's icon in the desktop's tray, with its menu.
//
// Where the session bus has a StatusNotifierWatcher (the tray of most
// desktops today) the icon is a StatusNotifierItem, its menu exported over
// the bus (made anew when it has not registered a few seconds after the
// start); elsewhere it is a GtkStatusIcon in an XEmbed tray. Only the
// latter reports clicks on the icon itself: a StatusNotifierItem host opens
// the menu on a click, and shows the tooltip text as the item's title. A
// desktop may have neither tray, so the icon may never be seen (tray_shown).
//
//   build_tray(app, {.id = "main_tray", .tooltip = "Example", .items = {{"quit", "Quit"}},
//                    .on_item = [](App& app, const std::string& id) { … }});
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

namespace tallowick::framework {

class App;

struct TrayItem {
  std::string id;
  std::string text;  // shown as it is: no mnemonic
};

enum class TrayClick { LeftRelease, LeftDoubleClick };

struct TraySpec {
  std::string id;  // names the item on the session bus
  std::string tooltip;
  std::vector<TrayItem> items;
  // Main thread, under guard_main_thread.
  std::function<void(App&, const std::string& item_id)> on_item;
  std::function<void(App&, TrayClick)> on_click;
};

// Main thread. The icon is the application's icon (AppConfig::icon_rgba) and
// lives until the program ends. Errors: a tray exists already, or the icon
// cannot be made.
Result<void> build_tray(App& app, TraySpec spec);

// Main thread. False when no tray has been built.
bool set_tray_tooltip(App& app, const std::string& text);

// Main thread. Whether the icon is shown now: the item registered with the
// desktop's watcher, or the status icon embedded in a tray.
bool tray_shown(App& app);

}  // namespace tallowick::framework
