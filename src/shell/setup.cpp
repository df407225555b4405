#include "shell/setup.h"

#include <algorithm>

namespace tallowick {

Result<void> setup_closure(framework::App& app, const std::vector<std::string>& args) {
  const auto has = [&](const char* option) { return std::find(args.begin(), args.end(), option) != args.end(); };
  app.emit("app-launch-mode", Json(has("--first-run") ? "first-run" : "normal"));
  if (has("--background")) {
    if (framework::Window* main = app.window("main")) main->hide();
  }
  return ok();
}

}  // namespace tallowick
