// The shell's handlers of window events, run events and a second start.
#pragma once

#include <string>
#include <vector>

#include "framework/app.h"

namespace tallowick {

// A close request of any window hides it instead; the program never ends
// because a window was closed.
void hide_on_close_handler(framework::Window& window, framework::WindowEvent& event);

// At the event loop's exit, the servers of the pid files (but those tagged
// "external") are killed and the orphan sweep runs.
void on_run_event(framework::App& app, const framework::RunEvent& event);

// A second start of the program brings `main` to the front; its arguments
// and working directory are not used.
void single_instance_focus_main(framework::App& app, std::vector<std::string> args, std::string cwd);

}  // namespace tallowick
