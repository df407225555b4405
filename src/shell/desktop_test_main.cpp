// tallowick-desktop-test: the program with the hooks of the window tests and
// benchmarks. WebKitWebDriver may drive its window when it is started with
// "--automation"; TALLOWICK_TRACE_FIRST_PAINT traces the first paint;
// TALLOWICK_TEST_PANIC_ON_MAIN raises a fatal error on the main thread once
// the loop runs; TALLOWICK_TEST_UPDATE_ENDPOINT and TALLOWICK_TEST_UPDATE_PUBKEY
// name the test's update server and signing key; TALLOWICK_TEST_PIP_INDEX is
// the index of a pip_install that names none; the command test_channel_echo
// sends texts on a channel, and test_answer_after answers after a wait.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/panic.h"
#include "framework/main_thread.h"
#include "platform/env.h"
#include "shell/app_main.h"

namespace tallowick {
namespace {

// Sends each text on the channel, in order, and answers how many the channel
// took.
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
  extended->add(
      "test_answer_after", RunKind::Async,
      [](std::uint16_t ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return ms;
      },
      {"ms"});
  return extended;
}

// The interface's own install names no index: it reaches the test's loopback
// index instead of the internet.
void default_test_pip_index(Request& request) {
  static const std::optional<std::string> index = platform::env_var("TALLOWICK_TEST_PIP_INDEX");
  auto* payload = std::get_if<Json>(&request.payload);
  if (!index || request.command != "pip_install" || payload == nullptr || !payload->is_object()) return;
  if (!payload->contains("indexUrl") || (*payload)["indexUrl"].is_null()) (*payload)["indexUrl"] = *index;
}

void panic_on_main_when_asked() {
  if (!platform::env_var("TALLOWICK_TEST_PANIC_ON_MAIN")) return;
  framework::run_on_main([] { panic("a fatal error on the main thread, as the test asked"); });
}

void test_config(framework::AppConfig& config, const std::vector<std::string>& args) {
  config.allow_automation = std::find(args.begin(), args.end(), "--automation") != args.end();
  config.trace_first_paint = platform::env_var("TALLOWICK_TRACE_FIRST_PAINT").has_value();
  if (auto endpoint = platform::env_var("TALLOWICK_TEST_UPDATE_ENDPOINT")) config.updater.endpoints = {*endpoint};
  if (auto key = platform::env_var("TALLOWICK_TEST_UPDATE_PUBKEY")) config.updater.public_key = *key;
}

}  // namespace
}  // namespace tallowick

int main(int argc, char** argv) {
  using namespace tallowick;
  const StartHooks hooks{.commands = with_test_commands,
                         .request = default_test_pip_index,
                         .setup = panic_on_main_when_asked,
                         .config = test_config};
  if (run_guarded("main", [&] { app_main(argc, argv, hooks); })) return 101;
  return 0;
}
