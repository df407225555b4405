// A base for tests of the interface in the real window: the test runs again
// in PID and network namespaces of its own (the interface talks to the fixed
// port 18900, and the program's exit sweeps server processes by name) with a
// fresh home and data root, and drives the window through WebDriver. Its X
// server runs outside the namespaces: Xvfb chooses its display by lock files
// that name pids, which mean nothing across PID namespaces.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "testing/desktop.h"
#include "testing/webdriver.h"

namespace tallowick::testing {

class InterfaceWindow : public ::testing::Test {
 protected:
  // False when this run is only the outer one (the test ran in its namespaces).
  bool enter();

  // The X display of this run (":<n>").
  const std::string& display() const { return *display_; }
  // The home of this run, made on first use.
  DesktopHome& desktop_home();
  std::filesystem::path home() { return desktop_home().dir().path(); }
  std::filesystem::path root() { return desktop_home().data_root(); }

  // Makes `workspaces` (the first one current) and opens the window: the
  // build's test program, or `program`. The current workspace's server
  // starts with the program; each test begins with it stopped.
  void open(const std::vector<std::string>& workspaces, const EnvChanges& env = {},
            const std::filesystem::path& program = {});
  void make_workspaces(const std::vector<std::string>& workspaces);
  // Only opens the window, the program started with `args`.
  void launch(const std::vector<std::string>& args, const EnvChanges& env = {}, const std::filesystem::path& program = {});

  WebDriver& page() { return *driver_; }

  // What the page shows, for a failure's message.
  std::string shown();
  // Whether something that `css` selects is in the page within `limit`.
  bool present(const std::string& css, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Types into an input, and clicks, once the element is there.
  bool fill(const std::string& css, const std::string& value);
  bool press(const std::string& css);
  void go(const std::string& hash);

  // Whether a notice with exactly this text, or holding `part`, shows.
  bool notice_shows(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30));
  bool notice_holds(const std::string& part, std::chrono::milliseconds limit = std::chrono::seconds(60));

  // Where the notices' band and what `css` selects meet: {"meet": whether
  // they do, "under": whether the band is drawn over it there}; null when
  // nothing is selected.
  Json notices_over(const std::string& css);
  // The same as a script's function noticesOver(css), for a script that
  // must look at once at more.
  static const char* const kNoticesOver;

  // The service badge of the status panel.
  std::string badge() { return page().text("#service-badge"); }
  bool badge_becomes(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(90));
  // From the stopped panel, the start button starts the current workspace's server.
  void start_server();

  std::filesystem::path pid_file(const std::string& ws = "default");
  std::uint32_t pid_in_file(const std::string& ws = "default");
  // The stand-in's control file of workspace `ws`.
  void knobs(const std::string& ws, const std::string& json);

  // The window in both themes, kept as build/artifacts/<name>-light.png and -dark.png.
  void screenshots(const std::string& name);

  // Whether a server answers /api/health on `port` with success.
  static bool answers(std::uint16_t port);

 private:
  bool some_notice(const std::string& test, const std::string& wanted, std::chrono::milliseconds limit);

  std::optional<std::string> display_;
  std::optional<DesktopHome> home_;
  std::optional<WebDriver> driver_;
};

}  // namespace tallowick::testing
