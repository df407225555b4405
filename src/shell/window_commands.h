// The interface's commands on windows: the pet window, and moving a window
// with the pointer.
#pragma once

#include "core/command_table.h"
#include "core/invoke.h"
#include "core/result.h"

namespace tallowick {

// Shows or hides the window `pet_window`, neither focusing nor moving it;
// without such a window nothing happens.
Result<void> toggle_pet_window(AppHandle& app, bool show);

// The window that asked follows the pointer while its button is held.
Result<void> start_dragging(CallingWindow& window);

void register_window_commands(CommandTable& table);

}  // namespace tallowick
