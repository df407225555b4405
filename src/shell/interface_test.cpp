// The interface in the real window, driven through WebDriver, with the
// build's shipped server and a fresh data root. Each test runs in PID and
// network namespaces of its own: the interface talks to the fixed port
// 18900, and the program's exit sweeps server processes by name. Its X
// server runs outside them: Xvfb chooses its display by lock files that
// name pids, which mean nothing across PID namespaces.
#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "testing/desktop.h"
#include "testing/pid_namespace.h"
#include "testing/webdriver.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

constexpr const char* kDisplayVar = "TALLOWICK_TEST_DISPLAY";

class Interface : public ::testing::Test {
 protected:
  // False when this run is only the outer one (the test ran in its namespaces).
  bool enter() {
    if (std::getenv(kDisplayVar) != nullptr) return testing::run_in_own_pid_namespace(testing::Network::Own);
    testing::XvfbDisplay display;
    testing::ScopedEnv pass_on(kDisplayVar, display.name());
    return testing::run_in_own_pid_namespace(testing::Network::Own);
  }

  void start(const std::vector<std::string>& workspaces) {
    home_.emplace(std::getenv(kDisplayVar));
    for (const auto& id : workspaces) {
      const std::string args =
          R"({"id":")" + id + R"(","name":")" + id + R"(","setCurrent":)" + (id == workspaces.front() ? "true" : "false") + "}";
      const auto made = testing::run_tool({(testing::build_dir() / "tallowick-invoke").string(), "create_workspace", args},
                                          {{"HOME", home_->dir().path().string()}, {"TALLOWICK_ROOT", std::nullopt}});
      ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    }
    driver_.emplace(*home_, std::vector<std::string>{});
  }

  testing::WebDriver& page() { return *driver_; }
  fs::path root() const { return home_->data_root(); }
  fs::path pid_file(const std::string& ws = "default") const { return root() / "run" / ("tallowick-" + ws + ".pid"); }

  std::uint32_t pid_in_file(const std::string& ws = "default") const {
    const auto json = parse_json_strict(testing::read_text(pid_file(ws)));
    return json ? (*json)["pid"].get<std::uint32_t>() : 0;
  }

  std::string badge() { return page().text("#service-badge"); }

  // What the page shows, for a failure's message.
  std::string shown() { return to_json_text(page().run("return document.body.innerText.slice(0, 600);")); }

  bool badge_becomes(const std::string& text, std::chrono::milliseconds limit = 90s) {
    return eventually([&] { return badge() == text; }, limit);
  }

  // Whether a notice with exactly this text shows.
  bool notice_shows(const std::string& text, std::chrono::milliseconds limit = 30s) {
    return eventually(
        [&] {
          return page().run("return [...document.querySelectorAll('.notice-text')].some(e => e.textContent === arguments[0]);",
                            Json::array({text})) == true;
        },
        limit);
  }

  // The window in both themes, kept as build/artifacts/<name>-light.png and -dark.png.
  void screenshots(const std::string& name) {
    for (const char* theme : {"light", "dark"}) {
      page().run("document.documentElement.setAttribute('data-theme', arguments[0]); return null;", Json::array({theme}));
      EXPECT_TRUE(page().save_screenshot(name + "-" + theme)) << name;
    }
    page().run("document.documentElement.setAttribute('data-theme', 'light'); return null;");
  }

  // From the stopped panel, the start button starts the current workspace's server.
  void start_server() {
    ASSERT_TRUE(badge_becomes("已停止")) << shown();
    ASSERT_TRUE(page().click("#service-start")) << shown();
    ASSERT_TRUE(badge_becomes("运行中")) << shown();
  }

  void go(const std::string& hash) { page().run("window.location.hash = arguments[0]; return null;", Json::array({hash})); }

  void knobs(const std::string& ws, const std::string& json) {
    testing::write_text(root() / "workspaces" / ws / "data" / "standin-knobs.json", json);
  }

 private:
  std::optional<testing::DesktopHome> home_;
  std::optional<testing::WebDriver> driver_;
};

TEST_F(Interface, StartStopAndAServerThatStopsAnswering) {
  if (!enter()) return;
  start({"default"});
  ASSERT_TRUE(badge_becomes("已停止")) << shown();
  EXPECT_TRUE(eventually([&] { return page().run("return document.getElementById('not-started') !== null;") == true; }));
  screenshots("status-stopped");

  ASSERT_TRUE(page().click("#service-start")) << shown();
  ASSERT_TRUE(badge_becomes("运行中")) << shown();
  ASSERT_TRUE(fs::exists(pid_file()));
  const auto first = pid_in_file();
  EXPECT_TRUE(platform::pid_is_alive(first));
  EXPECT_TRUE(eventually([&] { return page().text("#service-pid") == "PID " + std::to_string(first); }))
      << page().text("#service-pid");
  screenshots("status-running");

  ASSERT_TRUE(page().click("#service-stop")) << shown();
  ASSERT_TRUE(badge_becomes("已停止")) << shown();
  EXPECT_TRUE(eventually([&] { return !platform::pid_is_alive(first); }, 30s)) << "the server lives on";
  EXPECT_FALSE(fs::exists(pid_file()));

  start_server();
  ASSERT_TRUE(fs::exists(pid_file()));
  EXPECT_NE(pid_in_file(), first);

  // HTTP stalls while the process keeps its heartbeat.
  knobs("default", R"({"TALLOWICK_STANDIN_STALL_HTTP": "1"})");
  ASSERT_TRUE(badge_becomes("后端无响应", 120s)) << shown();
  EXPECT_EQ(page().run("return document.getElementById('degraded-hint') !== null;"), true);
  screenshots("status-degraded");
  knobs("default", "{}");
  EXPECT_TRUE(badge_becomes("运行中", 60s)) << shown();
}

TEST_F(Interface, SettingsRestartTheServerAndWorkspacesSwitchWhileItRuns) {
  if (!enter()) return;
  start({"default", "second"});
  start_server();
  const auto before = pid_in_file();

  // Saving a channel's keys restarts the server behind the overlay; the page
  // notes each text the overlay shows. The new server opens its port only
  // after a while, so that the overlay stays for its pictures.
  knobs("default", R"({"TALLOWICK_STANDIN_START_DELAY": "15"})");
  go("#/config/im");
  ASSERT_TRUE(eventually([&] { return page().type("input[data-key=TELEGRAM_BOT_TOKEN]", "123:abc"); }));
  page().run(
      "window.overlayTexts = [];"
      "new MutationObserver(() => { const o = document.getElementById('restart-overlay');"
      "  const t = o && o.textContent; const seen = window.overlayTexts;"
      "  if (t && seen[seen.length - 1] !== t) seen.push(t); })"
      ".observe(document.body, {subtree: true, childList: true, characterData: true}); return null;");
  ASSERT_TRUE(page().click("#settings-save"));
  ASSERT_TRUE(eventually([&] { return page().run("return document.getElementById('restart-overlay') !== null;") == true; }));
  screenshots("restart-overlay");
  EXPECT_TRUE(eventually([&] { return page().run("return document.getElementById('restart-overlay') === null;") == true; }, 90s));
  EXPECT_EQ(page().run("return window.overlayTexts;"),
            Json::array({"正在重启服务...", "等待服务启动...", "服务已重启，配置已生效"}));
  knobs("default", "{}");
  EXPECT_NE(testing::read_text(root() / "workspaces" / "default" / ".env").find("TELEGRAM_BOT_TOKEN=123:abc"),
            std::string::npos);
  EXPECT_TRUE(eventually([&] { return fs::exists(pid_file()) && pid_in_file() != before; }));

  // A switch leaves the server in its workspace and says so.
  go("#/status");
  ASSERT_TRUE(badge_becomes("运行中")) << shown();
  ASSERT_TRUE(page().click("#workspace-switcher"));
  ASSERT_TRUE(eventually([&] { return page().click("[data-workspace=second]"); }));
  EXPECT_TRUE(notice_shows("已切换当前工作区：second（后端仍在旧工作区运行，请重启服务以应用新工作区）"));
  EXPECT_TRUE(fs::exists(pid_file("default")));
  EXPECT_FALSE(fs::exists(pid_file("second")));

  // A failed quit without a message.
  ASSERT_EQ(page().invoke("plugin:event|emit", {{"event", "quit_failed"}, {"payload", Json::object()}})["ok"], true);
  EXPECT_TRUE(notice_shows("退出失败：后台服务仍在运行。请先停止服务。"));
}

TEST_F(Interface, StartingBesideAnotherServerOpensTheConflictDialog) {
  if (!enter()) return;
  start({"default"});

  // Someone else's server on the port, met before the heartbeat sees it
  // (when the heartbeat is first, the interface shows it running: it is
  // ended, the interface counts the server as stopped again, and the next
  // one is met).
  testing::TempDir other;
  testing::write_text(other / ".env", "API_PORT=18900\n");
  platform::Command cmd{.program = testing::real_server_dir() / "tallowick-server", .args = {"serve"}, .cwd = other.path()};
  cmd.out = platform::Stdio::null();
  cmd.err = platform::Stdio::null();
  const auto answers = [] {
    platform::HttpRequest r;
    r.url = "http://127.0.0.1:18900/api/health";
    r.timeout = 1s;
    const auto result = platform::http_send(r);
    return result && result.response().status == 200;
  };
  std::optional<platform::Child> stranger;
  bool opened = false;
  for (int attempt = 0; attempt < 4 && !opened; ++attempt) {
    ASSERT_TRUE(badge_becomes("已停止")) << shown();
    auto child = platform::spawn(cmd);
    ASSERT_TRUE(child) << child.error();
    stranger.emplace(std::move(*child));
    ASSERT_TRUE(eventually(answers));
    (void)page().click("#service-start");
    opened = eventually([&] { return page().run("return document.getElementById('conflict-dialog') !== null;") == true; }, 10s);
    if (!opened) {
      (void)stranger->kill();
      (void)stranger->wait();
    }
  }
  ASSERT_TRUE(opened);
  EXPECT_NE(page().text("#conflict-dialog").find("PID: " + std::to_string(stranger->pid()) + " · 版本: 1.27.5"),
            std::string::npos)
      << page().text("#conflict-dialog");
  EXPECT_FALSE(fs::exists(pid_file())) << "a second server was started";
  screenshots("conflict-dialog");
  (void)stranger->kill();
  (void)stranger->wait();
}

}  // namespace
}  // namespace tallowick
