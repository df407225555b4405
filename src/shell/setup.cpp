#include "shell/setup.h"

#include <algorithm>

#include "backend/launch_supervision.h"
#include "core/stderr.h"
#include "diagnostics/environment_cleanup.h"
#include "framework/command_handles.h"
#include "platform/process_exit.h"
#include "root/app_state.h"
#include "root/data_root.h"
#include "shell/app_config.h"
#include "shell/crash_log.h"
#include "shell/launch_at_login.h"
#include "shell/tray.h"

namespace tallowick {

namespace {

// The words after the first "--clean-env", up to the next argument that
// begins with "--": "venv" and "runtime" (exactly) ask for the clean-up of
// those folders; other words are ignored.
struct CleanEnvWords {
  bool venv = false;
  bool runtime = false;
};

CleanEnvWords clean_env_words(const std::vector<std::string>& args) {
  CleanEnvWords words;
  auto it = std::find(args.begin(), args.end(), "--clean-env");
  if (it == args.end()) return words;
  for (++it; it != args.end() && it->rfind("--", 0) != 0; ++it) {
    if (*it == "venv") words.venv = true;
    if (*it == "runtime") words.runtime = true;
  }
  return words;
}

// The icon `main_tray` with its five items and the tray's handlers.
Result<void> build_tray(framework::App& app) {
  framework::TraySpec spec{
      .id = "main_tray",
      .tooltip = "Tallowick",
      .items = {{"open_status", "打开状态面板"},
                {"open_web", "打开网页版"},
                {"show", "显示窗口"},
                {"hide", "隐藏窗口"},
                {"quit", "退出\uFF08Quit\uFF09"}},
      .on_item = [](framework::App& app, const std::string& id) {
        tray_menu_handler(*framework::app_handle_for(app.shared_from_this()), id);
      },
      .on_click = [](framework::App& app, framework::TrayClick click) {
        tray_icon_handler(*framework::app_handle_for(app.shared_from_this()), click);
      }};
  return framework::build_tray(app, std::move(spec));
}

}  // namespace

Result<void> setup_closure(framework::App& app, const std::vector<std::string>& args, const CommandSettings& settings) {
  const auto has = [&](const char* option) { return std::find(args.begin(), args.end(), option) != args.end(); };

  // 1. The maintenance run ends the process, without tray or exit handler.
  if (const auto words = clean_env_words(args); words.venv || words.runtime) {
    const auto cleaned = cleanup_old_environment(settings.refuse_removal, words.venv, words.runtime);
    eprint(cleaned ? "Clean env: " + *cleaned + "\n" : "Clean env failed: " + cleaned.error() + "\n");
    platform::exit_now(0);
  }

  // 2, 3. What an earlier run left behind.
  cleanup_run_dir_at_startup();
  const auto root = resolve_root_dir();
  if (auto migrated = migrate_state_file(root / "state.json", root); !migrated) {
    eprint("Config migration error: " + migrated.error() + "\n");
  }

  // 4. Only a tray that cannot be built fails the step.
  if (auto tray = build_tray(app); !tray) {
    write_crash_log("Setup failed: " + tray.error(), false);
    return tray;
  }

  // 5 to 8.
  repair_launch_at_login();
  app.emit("app-launch-mode", Json(has("--first-run") ? "first-run" : "normal"));
  if (has("--background")) {
    if (framework::Window* main = app.window("main")) main->hide();
  }
  auto_start_backend_at_launch(settings.server, kAppVersion);
  return ok();
}

}  // namespace tallowick
