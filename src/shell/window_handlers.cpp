#include "shell/window_handlers.h"

#include "backend/stop_all.h"
#include "framework/command_handles.h"
#include "framework/tray.h"
#include "platform/process.h"
#include "shell/tray.h"

namespace tallowick {

namespace {

// Out of sight at once: the servers may take seconds to stop, and the window
// comes back with the message if one will not.
void quit_from_window(framework::Window& window) {
  window.hide();
  quit_from_tray(*framework::app_handle_for(window.app().shared_from_this()));
}

}  // namespace

void hide_on_close_handler(framework::Window& window, framework::WindowEvent& event) {
  using Kind = framework::WindowEvent::Kind;
  if (event.kind == Kind::QuitRequested) return quit_from_window(window);
  if (event.kind != Kind::CloseRequested) return;
  event.prevent_close();
  // Another window's close leaves `main` to come back to.
  if (window.label() != "main" || framework::tray_shown(window.app())) return window.hide();
  quit_from_window(window);
}

void on_run_event(framework::App&, const framework::RunEvent& event) {
  if (event.kind != framework::RunEvent::Kind::Exit) return;
  kill_backends_on_exit();
  platform::end_children_with_program();
}

void single_instance_focus_main(framework::App& app, std::vector<std::string>, std::string) {
  framework::Window* main = app.window("main");
  if (main == nullptr) return;
  main->show();
  main->unminimize();
  main->set_focus();
}

}  // namespace tallowick
