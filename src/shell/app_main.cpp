#include "shell/app_main.h"

#include <optional>
#include <utility>

#include "core/dispatcher.h"
#include "core/panic.h"
#include "core/stderr.h"
#include "framework/app.h"
#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/process_exit.h"
#include "platform/standard_streams.h"
#include "platform/thread.h"
#include "shell/app_config.h"
#include "shell/command_registry.h"
#include "shell/crash_log.h"
#include "shell/launch_at_login.h"
#include "shell/proxy_env.h"
#include "shell/setup.h"
#include "shell/window_handlers.h"

namespace tallowick {

void app_main(int argc, char** argv, const StartHooks& hooks) {
  // 0. Standard streams that are closed are made open first, before any
  // file or connection can take their numbers; then the base folders that
  // name none are dropped.
  platform::open_closed_standard_streams();
  platform::withhold_write_from_others();
  // Before the toolkit reads them, and before any thread runs.
  for (const std::string& dropped : platform::drop_unusable_base_dirs())
    eprint("warning: " + dropped + " is ignored: it names no folder\n");
  const std::vector<std::string> args(argv, argv + argc);

  // 1. Fatal errors: stderr, crash log, box, then the previous hook; fatal
  // signals: stderr and crash log.
  install_panic_hook();
  record_fatal_signals_in_crash_log();

  // 2. Our own clients and every child reach the local server directly.
  exclude_loopback_from_proxies();

  // 3. The application's parts, in this order.
  const CommandSettings settings = program_command_settings();
  auto table = build_command_table(settings);
  if (hooks.commands) table = hooks.commands(std::move(table));
  auto dispatcher = std::make_shared<Dispatcher>(std::move(table));
  framework::Builder builder;
  builder.single_instance(single_instance_focus_main)
      .plugin(framework::autostart_plugin(login_launch))
      .plugin(framework::updater_plugin())
      .plugin(framework::process_plugin())
      .plugin(framework::dialog_plugin())
      .plugin(framework::http_plugin())
      .setup([args, settings, setup = hooks.setup](framework::App& app) {
        if (setup) setup();
        return setup_closure(app, args, settings);
      })
      .on_window_event(hide_on_close_handler)
      .invoke_handler([dispatcher, before = hooks.request](Request request) {
        if (before) before(request);
        return dispatcher->dispatch(std::move(request));
      });

  // 4. The configuration with the embedded interface, on its own thread.
  std::optional<framework::AppConfig> config;
  bool config_failed = false;
  auto started = platform::run_on_thread_and_join("app-config", 8 * 1024 * 1024, [&] {
    config_failed = run_guarded("app-config", [&] { config = build_app_config(); }).has_value();
  });
  if (!started) panic("unable to create thread with 8MiB stack: " + started.error());
  if (config_failed || !config) {
    eprint("error while creating the generated application configuration\n");
    platform::exit_now(101);
  }
  if (hooks.config) hooks.config(*config, args);

  // 5. The build; a second start ends inside it.
  auto app = builder.build(std::move(*config), args);
  if (!app) {
    const std::string text = "error while building the application: " + app.error();
    eprint(text + "\n");
    write_crash_log(text, true);
    platform::exit_now(1);
  }

  // 6. The event loop, for the rest of the process's life.
  const int code = (*app)->run(on_run_event);
  platform::exit_now(code);
}

}  // namespace tallowick
