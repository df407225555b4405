// A WebDriver session (WebKitWebDriver) with the test build of the program,
// which allows automation when started with "--automation".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/process.h"
#include "testing/desktop.h"

namespace tallowick::testing {

class WebDriver {
 public:
  // Starts the driver and a session that starts the program with `args`
  // and `env` changes in `home`'s environment: the build's test program, or
  // `program` when one is named.
  WebDriver(const DesktopHome& home, std::vector<std::string> args, const EnvChanges& env = {},
            const std::filesystem::path& program = {});
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  // The value of a script run in the page (its arguments in `args`).
  Json run(const std::string& script, Json args = Json::array());
  // The same for a script that calls its last argument with the value.
  Json run_async(const std::string& script, Json args);
  // {"ok":…,"value"|"error":…} of one invoke from the page.
  Json invoke(const std::string& command, Json args = Json::object());
  bool navigate(const std::string& url);
  // What the main window shows, read from the X server, as a PNG, or empty.
  std::string screenshot_png();
  // Keeps the window's picture as `build/artifacts/<name>.png`; false when
  // there was none.
  bool save_screenshot(const std::string& name);

  // The text of the first element that `css` selects ("" without one).
  std::string text(const std::string& css);
  // Clicks the first element that `css` selects, in the page; false when
  // there is none or it is disabled.
  bool click(const std::string& css);
  // Clicks the middle of the first element that `css` selects with the real
  // mouse, once scrolled into view; false when there is none.
  bool mouse_click(const std::string& css);
  // What assistive tools are told of the first element that `css` selects,
  // as the engine computes it: {"role": …, "label": …}, each null where the
  // driver gives no answer.
  Json accessible(const std::string& css);
  // Sets the value of an input as typing does.
  bool type(const std::string& css, const std::string& value);
  // Presses and lets go of each key in turn on the real keyboard, Shift held
  // down throughout when `shift`: the WebDriver key values, such as kTab.
  bool keys(const std::vector<std::string>& keys, bool shift = false);
  static constexpr const char* kTab = "\uE004";
  static constexpr const char* kEnter = "\uE007";
  static constexpr const char* kEscape = "\uE00C";
  static constexpr const char* kSpace = "\uE00D";
  static constexpr const char* kEnd = "\uE010";
  static constexpr const char* kHome = "\uE011";
  static constexpr const char* kArrowUp = "\uE013";
  static constexpr const char* kArrowDown = "\uE015";

 private:
  Json execute(const std::string& how, const std::string& script, Json args);
  std::optional<Json> call(const std::string& method, const std::string& path, const std::optional<Json>& body);

  std::string display_;
  std::uint16_t port_;
  std::optional<platform::Child> driver_;
  std::string session_;
};

}  // namespace tallowick::testing
