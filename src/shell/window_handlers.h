// The shell's handlers of window events and of a second start.
#pragma once

#include <string>
#include <vector>

#include "framework/app.h"

namespace tallowick {

// A close request of any window hides it instead; the program never ends
// because a window was closed.
void hide_on_close_handler(framework::Window& window, framework::WindowEvent& event);

// A second start of the program brings `main` to the front; its arguments
// and working directory are not used.
void single_instance_focus_main(framework::App& app, std::vector<std::string> args, std::string cwd);

}  // namespace tallowick
