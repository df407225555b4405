#include "shell/app_main.h"

#include <algorithm>
#include <optional>

#include "core/dispatcher.h"
#include "core/panic.h"
#include "core/stderr.h"
#include "framework/app.h"
#include "framework/main_thread.h"
#include "platform/env.h"
#include "platform/process_exit.h"
#include "platform/thread.h"
#include "shell/app_config.h"
#include "shell/command_registry.h"
#include "shell/crash_log.h"
#include "shell/launch_at_login.h"
#include "shell/proxy_env.h"
#include "shell/setup.h"
#include "shell/window_handlers.h"

namespace tallowick {

namespace {

// The test build's one extra command: sends each text on the channel, in
// order, and answers how many the channel took.
std::shared_ptr<const CommandTable> with_test_commands(std::shared_ptr<const CommandTable> table) {
  auto extended = std::make_shared<CommandTable>(*table);
  extended->add(
      "test_channel_echo", RunKind::Async,
      [](Channel channel, std::vector<std::string> messages) {
        std::uint64_t sent = 0;
        for (const auto& m : messages) {
          if (!channel.send(Json(m))) break;
          ++sent;
        }
        return sent;
      },
      {"onEvent", "messages"});
  return extended;
}

// The test build's pip_install without an index uses the one that
// TALLOWICK_TEST_PIP_INDEX names, so that the interface's own install (which
// names none) reaches the test's loopback index instead of the internet.
void default_test_pip_index(Request& request) {
  static const std::optional<std::string> index = platform::env_var("TALLOWICK_TEST_PIP_INDEX");
  auto* payload = std::get_if<Json>(&request.payload);
  if (!index || request.command != "pip_install" || payload == nullptr || !payload->is_object()) return;
  if (!payload->contains("indexUrl") || (*payload)["indexUrl"].is_null()) (*payload)["indexUrl"] = *index;
}

}  // namespace

void app_main(int argc, char** argv, bool test_build) {
  const std::vector<std::string> args(argv, argv + argc);

  // 1. Fatal errors: stderr, crash log, box, then the previous hook.
  install_panic_hook();

  // 2. Our own clients and every child reach the local server directly.
  exclude_loopback_from_proxies();

  // 3. The application's parts, in this order.
  const CommandSettings settings = program_command_settings();
  auto table = build_command_table(settings);
  if (test_build) table = with_test_commands(std::move(table));
  auto dispatcher = std::make_shared<Dispatcher>(std::move(table));
  const bool panic_on_main = test_build && platform::env_var("TALLOWICK_TEST_PANIC_ON_MAIN").has_value();
  framework::Builder builder;
  builder.single_instance(single_instance_focus_main)
      .plugin(framework::autostart_plugin(login_launch))
      .plugin(framework::updater_plugin())
      .plugin(framework::process_plugin())
      .plugin(framework::dialog_plugin())
      .plugin(framework::http_plugin())
      .setup([args, settings, panic_on_main](framework::App& app) {
        // Test builds: a fatal error in a main-thread callback, once the loop runs.
        if (panic_on_main) framework::run_on_main([] { panic("a fatal error on the main thread, as the test asked"); });
        return setup_closure(app, args, settings);
      })
      .on_window_event(hide_on_close_handler)
      .invoke_handler([dispatcher, test_build](Request request) {
        if (test_build) default_test_pip_index(request);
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
  if (test_build) {
    config->allow_automation = std::find(args.begin(), args.end(), "--automation") != args.end();
    config->trace_first_paint = platform::env_var("TALLOWICK_TRACE_FIRST_PAINT").has_value();
    // The test's own update server and signing key in place of the maker's.
    if (auto endpoint = platform::env_var("TALLOWICK_TEST_UPDATE_ENDPOINT")) config->updater.endpoints = {*endpoint};
    if (auto key = platform::env_var("TALLOWICK_TEST_UPDATE_PUBKEY")) config->updater.public_key = *key;
  }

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
