/*
 * Defines the two window commands and registers each with the command table to run synchronously,
 * listing the payload arguments it reads.
 */
#include "shell/window_commands.h"

namespace tallowick {

Result<void> toggle_pet_window(AppHandle& app, bool show) {
  (void)(show ? app.show_window("pet_window") : app.hide_window("pet_window"));
  // Success is returned whatever show_window or hide_window reported, since their results are
  // discarded.
  return ok();
}

Result<void> start_dragging(CallingWindow& window) { return window.start_dragging(); }

void register_window_commands(CommandTable& table) {
  // The `show` key is listed because the `show` flag is read from the call's arguments; the app
  // handle is not.
  table.add("toggle_pet_window", RunKind::Sync, toggle_pet_window, {"show"});
  table.add("start_dragging", RunKind::Sync, start_dragging, {});
}

}  // namespace tallowick
