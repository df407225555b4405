// The shell's handlers of window events, run events and a second start.
#pragma once

#include <string>
#include <vector>

#include "framework/app.h"

namespace tallowick {

// A close request of any window hides it instead, while the tray's icon is
// shown to bring it back. Without one, closing `main` is the tray's quit, as
// Ctrl+Q in any window is: servers stopped first, and on failure `main`
// comes back with the message.
void hide_on_close_handler(framework::Window& window, framework::WindowEvent& event);

// At the event loop's exit, the servers of the pid files (but those tagged
// "external") are killed and the orphan sweep runs; then the work in the
// Python environment (venv, pip) ends with what it started, so that the next
// run finds the environment neither held nor written by a child left over.
void on_run_event(framework::App& app, const framework::RunEvent& event);

// A second start of the program brings `main` to the front; its arguments
// and working directory are not used.
void single_instance_focus_main(framework::App& app, std::vector<std::string> args, std::string cwd);

}  // namespace tallowick
