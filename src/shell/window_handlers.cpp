#include "shell/window_handlers.h"

#include "backend/stop_all.h"

namespace tallowick {

void hide_on_close_handler(framework::Window& window, framework::WindowEvent& event) {
  if (event.kind != framework::WindowEvent::Kind::CloseRequested) return;
  event.prevent_close();
  window.hide();
}

void on_run_event(framework::App&, const framework::RunEvent& event) {
  if (event.kind == framework::RunEvent::Kind::Exit) kill_backends_on_exit();
}

void single_instance_focus_main(framework::App& app, std::vector<std::string>, std::string) {
  framework::Window* main = app.window("main");
  if (main == nullptr) return;
  main->show();
  main->unminimize();
  main->set_focus();
}

}  // namespace tallowick
