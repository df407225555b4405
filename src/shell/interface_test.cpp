// The interface in the real window against the build's shipped server.
#include <gtest/gtest.h>

#include <fstream>
#include <list>

#include "core/base64.h"
#include "core/json.h"
#include "framework/updater.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "testing/interface_window.h"
#include "testing/loopback_http_server.h"
#include "testing/minisign_signer.h"
#include "testing/standin.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

class Interface : public testing::InterfaceWindow {
 protected:
  // A workspace with two endpoints, a channel's key and a skill.
  void furnish(const std::string& ws) {
    const fs::path dir = root() / "workspaces" / ws;
    testing::write_text(dir / "data" / "llm_endpoints.json", R"({"endpoints": [
      {"name": "deepseek-chat", "provider": "deepseek", "api_type": "openai", "base_url": "https://api.deepseek.com/v1",
       "model": "deepseek-chat", "api_key_env": "DEEPSEEK_API_KEY", "priority": 1},
      {"name": "qwen-max", "provider": "dashscope", "api_type": "openai",
       "base_url": "https://dashscope.aliyuncs.com/compatible-mode/v1", "model": "qwen-max",
       "api_key_env": "DASHSCOPE_API_KEY", "priority": 2}],
      "compiler_endpoints": [], "stt_endpoints": [], "settings": {}})");
    testing::write_text(dir / ".env", "API_PORT=18900\nDEEPSEEK_API_KEY=sk-test\nTELEGRAM_BOT_TOKEN=123:abc\n");
    testing::write_text(dir / "skills" / "web-search" / "SKILL.md", "# web-search\n\nSearches the web and cites its sources.\n");
  }

  // A server of the build outside any workspace of the data root, on `port`.
  platform::Child stranger(std::uint16_t port) {
    strangers_.emplace_back();
    testing::write_text(strangers_.back() / ".env", "API_PORT=" + std::to_string(port) + "\n");
    platform::Command cmd{
        .program = testing::real_server_dir() / "tallowick-server", .args = {"serve"}, .cwd = strangers_.back().path()};
    cmd.out = platform::Stdio::null();
    cmd.err = platform::Stdio::null();
    auto child = platform::spawn(cmd);
    if (!child) throw std::runtime_error(child.error());
    return std::move(*child);
  }

 private:
  std::list<testing::TempDir> strangers_;
};

// The notices' band lies at the bottom of the window; a menu the user opened
// reaches into it when it is long, and is drawn over it.
TEST_F(Interface, TheWorkspaceMenuIsDrawnOverTheNotices) {
  if (!enter()) return;
  std::vector<std::string> workspaces = {"default"};
  for (int i = 1; i < 16; ++i) workspaces.push_back("ws" + std::to_string(i));
  open(workspaces);
  ASSERT_TRUE(present("#workspace-switcher")) << shown();
  // An error notice stays 10 s: long enough for the look below.
  ASSERT_EQ(page().invoke("plugin:event|emit", {{"event", "quit_failed"}, {"payload", Json::object()}})["ok"], true);
  ASSERT_TRUE(notice_shows("退出失败：后台服务仍在运行。请先停止服务。"));
  ASSERT_TRUE(page().click("#workspace-switcher"));
  ASSERT_TRUE(present(".popover"));
  EXPECT_EQ(notices_over(".popover"), Json({{"meet", true}, {"under", false}}));
  screenshots("workspace-menu-over-notices");
}

TEST_F(Interface, StartStopAndAServerThatStopsAnswering) {
  if (!enter()) return;
  open({"default"});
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
  // What the tray was told reaches the interface log within its batch delay.
  EXPECT_TRUE(eventually(
      [&] { return testing::read_text(root() / "logs" / "frontend.log").find("[heartbeat] server degraded") != std::string::npos; }))
      << "no report of the degraded server";
  knobs("default", "{}");
  EXPECT_TRUE(badge_becomes("运行中", 60s)) << shown();
}

// Notes in window.overlayTexts each text the restart overlay shows, in turn.
const char* const kNoteOverlayTexts =
    "window.overlayTexts = [];"
    "new MutationObserver(() => { const o = document.getElementById('restart-overlay');"
    "  const t = o && o.textContent; const seen = window.overlayTexts;"
    "  if (t && seen[seen.length - 1] !== t) seen.push(t); })"
    ".observe(document.body, {subtree: true, childList: true, characterData: true}); return null;";

TEST_F(Interface, SettingsRestartTheServerAndWorkspacesSwitchWhileItRuns) {
  if (!enter()) return;
  open({"default", "second"});
  start_server();
  const auto before = pid_in_file();

  // Saving a channel's keys restarts the server behind the overlay; the page
  // notes each text the overlay shows. The server answers late, as on a
  // loaded machine: later than the check whether it runs waits. The new
  // server opens its port only after a while, so that the overlay stays for
  // its pictures, and answers at once.
  go("#/config/im");
  ASSERT_TRUE(eventually([&] { return page().type("input[data-key=TELEGRAM_BOT_TOKEN]", "123:abc"); }));
  knobs("default", R"({"TALLOWICK_STANDIN_START_DELAY": "15", "TALLOWICK_STANDIN_ANSWER_DELAY": "3"})");
  page().run(kNoteOverlayTexts);
  ASSERT_TRUE(page().click("#settings-save"));
  ASSERT_TRUE(eventually([&] { return page().run("return document.getElementById('restart-overlay') !== null;") == true; }));
  screenshots("restart-overlay");
  const char* const overlay_text = "const o = document.getElementById('restart-overlay'); return o ? o.textContent : null;";
  EXPECT_TRUE(eventually([&] { return page().run(overlay_text) == Json("等待服务启动..."); }, 60s))
      << to_json_text(page().run("return window.overlayTexts;"));
  knobs("default", R"({"TALLOWICK_STANDIN_START_DELAY": "15"})");
  EXPECT_TRUE(eventually([&] { return page().run(overlay_text) == Json(nullptr); }, 90s));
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

// From the keyboard alone: Tab and Shift+Tab stay in an open dialog, its
// close gives the focus back to the button that opened it, and nothing
// behind the restart overlay takes the focus.
TEST_F(Interface, TheKeyboardStaysInADialogAndReachesNothingBehindTheRestartOverlay) {
  if (!enter()) return;
  open({"default"});
  start_server();
  const char* const focused = "const e = document.activeElement; return e && e !== document.body ? e.id || e.textContent : '';";
  const auto focus_in = [&](const std::string& css) {
    return page().run("const e = document.activeElement; return !!e && e.closest(arguments[0]) !== null;",
                      Json::array({css})) == true;
  };
  const auto tabs_stay_in = [&](const std::string& css) {
    for (bool shift : {false, true}) {
      for (int i = 1; i <= 4; ++i) {
        ASSERT_TRUE(page().keys({testing::WebDriver::kTab}, shift));
        EXPECT_TRUE(focus_in(css)) << css << (shift ? ", Shift+Tab " : ", Tab ") << i << ": " << page().run(focused);
      }
    }
  };

  go("#/config/advanced");
  ASSERT_TRUE(present("#reset-open")) << shown();
  page().run("document.getElementById('reset-open').focus(); return null;");
  ASSERT_TRUE(page().keys({testing::WebDriver::kEnter}));
  ASSERT_TRUE(present("#reset-dialog"));
  tabs_stay_in("#reset-dialog");
  ASSERT_TRUE(page().keys({testing::WebDriver::kEscape}));
  EXPECT_TRUE(eventually([&] { return page().run("return document.getElementById('reset-dialog') === null;") == true; }));
  EXPECT_EQ(page().run(focused), Json("reset-open"));

  // Saved settings restart the server; the new one opens its port only
  // after a while.
  knobs("default", R"({"TALLOWICK_STANDIN_START_DELAY": "15"})");
  go("#/config/im");
  ASSERT_TRUE(eventually([&] { return page().type("input[data-key=TELEGRAM_BOT_TOKEN]", "123:abc"); }));
  ASSERT_TRUE(page().click("#settings-save"));
  ASSERT_TRUE(present("#restart-overlay"));
  tabs_stay_in("#restart-overlay");
  EXPECT_TRUE(eventually([&] { return page().run("return document.getElementById('restart-overlay') === null;") == true; }, 90s));
  knobs("default", "{}");
}

// The workspace menu from the keyboard alone: its button opens it on the
// current workspace, the arrows go round the workspaces, Home and End go to
// either end, Escape gives the focus back to the button, Enter switches, and
// Tab goes through the quick creation and out, leaving the menu closed.
TEST_F(Interface, TheWorkspaceMenuIsWorkedByTheKeyboardAlone) {
  if (!enter()) return;
  open({"default", "second", "third"});
  ASSERT_TRUE(badge_becomes("已停止")) << shown();
  using W = testing::WebDriver;
  const char* const focused =
      "const e = document.activeElement; return e && e !== document.body ? e.dataset.workspace || e.id || e.tagName : '';";
  const auto menu_open = [&] { return page().run("return document.querySelector('[role=menu]') !== null;") == true; };
  const auto after = [&](const std::vector<std::string>& keys, const std::string& want) {
    EXPECT_TRUE(page().keys(keys));
    EXPECT_TRUE(eventually([&] { return page().run(focused) == Json(want); })) << keys.size() << " keys: " << page().run(focused);
  };

  // The switcher is the page's first control.
  after({W::kTab}, "workspace-switcher");
  EXPECT_EQ(page().accessible("#workspace-switcher")["role"], "button");
  after({W::kEnter}, "default");
  ASSERT_TRUE(menu_open());
  EXPECT_EQ(page().accessible("[role=menu]"), Json({{"role", "menu"}, {"label", "工作区"}}));
  EXPECT_EQ(page().accessible("[data-workspace=default]")["role"], "menuitemradio");
  EXPECT_EQ(page().run("return document.getElementById('workspace-switcher').getAttribute('aria-expanded');"), "true");
  screenshots("workspace-menu-keyboard");
  after({W::kArrowDown}, "second");
  after({W::kArrowDown, W::kArrowDown}, "default");
  after({W::kArrowUp}, "third");
  after({W::kHome}, "default");
  after({W::kEnd}, "third");
  after({W::kEscape}, "workspace-switcher");
  EXPECT_TRUE(eventually([&] { return !menu_open(); }));
  EXPECT_EQ(page().run("return document.getElementById('workspace-switcher').getAttribute('aria-expanded');"), "false");

  after({W::kArrowDown}, "default");
  after({W::kArrowDown}, "second");
  // The button, disabled while the switch runs, has the focus again after it.
  ASSERT_TRUE(page().keys({W::kEnter}));
  EXPECT_TRUE(notice_shows("已切换当前工作区：second")) << shown();
  EXPECT_TRUE(eventually([&] { return page().run(focused) == Json("workspace-switcher"); })) << page().run(focused);
  EXPECT_TRUE(eventually([&] { return page().text("#workspace-switcher .ws-id") == "second"; }));
  EXPECT_FALSE(menu_open());

  // Space opens it on the new current workspace; Tab goes on to the quick
  // creation's fields (its button waits for an id) and then out of the menu.
  EXPECT_TRUE(eventually([&] { return page().run("return document.getElementById('workspace-switcher').disabled;") == false; }));
  page().run("document.getElementById('workspace-switcher').focus(); return null;");
  after({W::kSpace}, "second");
  after({W::kTab}, "workspace-new-id");
  EXPECT_TRUE(menu_open());
  after({W::kTab}, "workspace-new-name");
  after({W::kTab}, "remote-open");
  EXPECT_TRUE(eventually([&] { return !menu_open(); }));
}

// The channels' settings keep their save button in a bar at the bottom of
// the view; each field that Tab reaches is scrolled into view above it.
TEST_F(Interface, AFieldThatTabReachesIsNotHiddenBehindTheSaveBar) {
  if (!enter()) return;
  open({"default"});
  go("#/config/im");
  ASSERT_TRUE(present("#settings-im input")) << shown();
  page().run("document.querySelector('.content').scrollTop = 0; document.querySelector('.nav-item.is-current').focus(); return null;");
  // What the page shows at the middle of the focused control, when that is
  // not the control; null while the focus is outside the view.
  const char* const hidden =
      "const e = document.activeElement; if (!e || !e.closest('#settings-im')) return null; e.dataset.reached = '1';"
      "const r = e.getBoundingClientRect(); const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
      "return at && (e.contains(at) || at.contains(e)) ? '' : (e.id || e.dataset.key || e.tagName) + ' under ' + (at ? at.className : 'nothing');";
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(page().keys({testing::WebDriver::kTab}));
    const Json under = page().run(hidden);
    if (!under.is_null()) {
      EXPECT_EQ(under, Json("")) << "Tab " << i + 1;
    }
  }
  // The walk went down to the view's last field.
  EXPECT_EQ(page().run("const all = document.querySelectorAll('#settings-im input'); return all[all.length - 1].dataset.reached;"), "1");
}

// The server's log holds no control; Tab reaches it, and the keys that
// scroll then scroll its lines.
TEST_F(Interface, TheServerLogIsReachedAndScrolledByTheKeyboard) {
  if (!enter()) return;
  open({"default"});
  start_server();
  {
    std::ofstream log(root() / "workspaces" / "default" / "logs" / "tallowick-serve.log", std::ios::app);
    for (int i = 0; i < 300; ++i) log << "[tallowick] line " << i << "\n";
  }
  ASSERT_TRUE(eventually([&] { return page().text("#server-log").find("line 299") != std::string::npos; })) << shown();
  page().run("document.querySelector('.nav-item.is-current').focus(); return null;");
  const auto in_log = [&] { return page().run("return document.activeElement.matches('#server-log .log-view');") == true; };
  for (int i = 0; i < 60 && !in_log(); ++i) ASSERT_TRUE(page().keys({testing::WebDriver::kTab}));
  ASSERT_TRUE(in_log()) << page().run("return document.activeElement.outerHTML.slice(0, 200);");
  EXPECT_EQ(page().accessible("#server-log .log-view"), Json({{"role", "region"}, {"label", "服务日志"}}));
  const auto at_top = [&] { return page().run("return document.querySelector('#server-log .log-view').scrollTop === 0;") == true; };
  EXPECT_FALSE(at_top());
  ASSERT_TRUE(page().keys({testing::WebDriver::kHome}));
  EXPECT_TRUE(eventually(at_top));
  ASSERT_TRUE(page().keys({testing::WebDriver::kEnd}));
  EXPECT_TRUE(eventually([&] { return !at_top(); }));
}

// The server started and stopped from the keyboard: the button pressed is
// disabled while the work runs, and the focus is then on the card's button
// that applies, so that Tab goes on from there.
TEST_F(Interface, TheServerIsStartedAndStoppedFromTheKeyboard) {
  if (!enter()) return;
  open({"default"});
  ASSERT_TRUE(badge_becomes("已停止")) << shown();
  const char* const focused = "const e = document.activeElement; return e && e !== document.body ? e.id || e.tagName : '';";
  page().run("document.querySelector('.nav-item.is-current').focus(); return null;");
  for (int i = 0; i < 30 && page().run(focused) != Json("service-start"); ++i) ASSERT_TRUE(page().keys({testing::WebDriver::kTab}));
  ASSERT_EQ(page().run(focused), Json("service-start"));
  ASSERT_TRUE(page().keys({testing::WebDriver::kEnter}));
  ASSERT_TRUE(badge_becomes("运行中")) << shown();
  EXPECT_TRUE(eventually([&] { return page().run(focused) == Json("service-stop"); })) << page().run(focused);
  ASSERT_TRUE(page().keys({testing::WebDriver::kEnter}));
  ASSERT_TRUE(badge_becomes("已停止")) << shown();
  EXPECT_TRUE(eventually([&] { return page().run(focused) == Json("service-start"); })) << page().run(focused);
}

TEST_F(Interface, StartingBesideAnotherServerOpensTheConflictDialog) {
  if (!enter()) return;
  open({"default"});

  // Someone else's server on the port, met before the heartbeat sees it
  // (when the heartbeat is first, the interface shows it running: it is
  // ended, the interface counts the server as stopped again, and the next
  // one is met).
  std::optional<platform::Child> other;
  bool opened = false;
  for (int attempt = 0; attempt < 4 && !opened; ++attempt) {
    ASSERT_TRUE(badge_becomes("已停止")) << shown();
    other.emplace(stranger(18900));
    ASSERT_TRUE(eventually([] { return answers(18900); }));
    // From the keyboard: the start keeps the focus under the dialog.
    page().run("document.getElementById('service-start').focus(); return null;");
    (void)page().keys({testing::WebDriver::kEnter});
    opened = eventually([&] { return page().run("return document.getElementById('conflict-dialog') !== null;") == true; }, 10s);
    if (!opened) {
      (void)other->kill();
      (void)other->wait();
    }
  }
  ASSERT_TRUE(opened);
  EXPECT_NE(page().text("#conflict-dialog").find("PID: " + std::to_string(other->pid()) + " · 版本: 1.27.5"),
            std::string::npos)
      << page().text("#conflict-dialog");
  EXPECT_FALSE(fs::exists(pid_file())) << "a second server was started";
  screenshots("conflict-dialog");

  // Its connection disables the start pressed: the focus goes to the stop
  // beside it.
  const char* const focused = "const e = document.activeElement; return e === document.body ? '' : e.id || e.textContent;";
  EXPECT_EQ(page().run(focused), Json("连接已有服务"));
  ASSERT_TRUE(page().keys({testing::WebDriver::kEnter}));
  EXPECT_TRUE(badge_becomes("运行中")) << shown();
  EXPECT_TRUE(eventually([&] { return page().run(focused) == Json("service-stop"); })) << page().run(focused);
  (void)other->kill();
  (void)other->wait();
}

// The texts in the element that `arguments[0]` selects whose visible part
// shows outside it: cut by an ancestor that clips them, a text counts where
// it shows.
const char* const kSpilledTexts = R"(
  const box = document.querySelector(arguments[0]).getBoundingClientRect();
  const spilled = [];
  const walk = document.createTreeWalker(document.querySelector(arguments[0]), NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    if (!n.textContent.trim()) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    for (const q of range.getClientRects()) {
      let [l, t, r, b] = [q.left, q.top, q.right, q.bottom];
      for (let p = n.parentElement; p; p = p.parentElement) {
        const s = getComputedStyle(p);
        if (!/auto|scroll|hidden|clip/.test(s.overflowX + s.overflowY)) continue;
        const c = p.getBoundingClientRect();
        [l, t, r, b] = [Math.max(l, c.left), Math.max(t, c.top), Math.min(r, c.right), Math.min(b, c.bottom)];
      }
      if (r > l && b > t && (l < box.left - 1 || t < box.top - 1 || r > box.right + 1 || b > box.bottom + 1)) {
        spilled.push(n.textContent.slice(0, 24));
        break;
      }
    }
  }
  return spilled;)";

TEST_F(Interface, AServerElsewhereByItsAddressThenEveryServerStoppedAtOnce) {
  if (!enter()) return;
  open({"default"});
  ASSERT_TRUE(badge_becomes("已停止")) << shown();
  testing::TempDir elsewhere;
  // A version is the server's word: a long one stays in its place.
  std::string version = "2.0.0+build.";
  for (int i = 0; i < 10; ++i) version += "0123456789abcdef";
  testing::StandinServer newer(elsewhere.path(), {{"TALLOWICK_STANDIN_VERSION", version}});
  const auto port = newer.port();

  // An address where nothing answers, then the server's.
  ASSERT_TRUE(page().click("#remote-open"));
  ASSERT_TRUE(present("#remote-address"));
  ASSERT_TRUE(page().type("#remote-address", "127.0.0.1:" + std::to_string(testing::unused_loopback_port())));
  ASSERT_TRUE(page().click("#remote-connect"));
  EXPECT_TRUE(notice_shows("无法连接到服务，请检查地址和服务是否运行")) << shown();
  ASSERT_TRUE(page().type("#remote-address", "127.0.0.1:" + std::to_string(port)));
  ASSERT_TRUE(eventually([&] { return page().click("#remote-connect"); }));
  EXPECT_TRUE(notice_shows("已成功连接到服务")) << shown();
  EXPECT_TRUE(badge_becomes("运行中")) << shown();
  EXPECT_TRUE(eventually([&] { return page().text("#remote-open").find("127.0.0.1:" + std::to_string(port)) != std::string::npos; }))
      << page().text("#remote-open");
  ASSERT_TRUE(present("#version-banner")) << shown();
  EXPECT_NE(page().text("#version-banner").find("后端服务版本 " + version + " 与桌面终端版本"), std::string::npos)
      << page().text("#version-banner");
  const auto spilled = [&](const char* box) { return page().run(kSpilledTexts, Json::array({box})); };
  EXPECT_EQ(spilled("#version-banner"), Json::array());
  EXPECT_EQ(spilled("#service-card"), Json::array());
  screenshots("remote-version-mismatch");

  ASSERT_TRUE(page().click("#remote-open"));
  ASSERT_TRUE(eventually([&] { return page().click("#remote-disconnect"); }));
  EXPECT_TRUE(notice_shows("已断开服务连接")) << shown();
  EXPECT_TRUE(badge_becomes("已停止")) << shown();

  // Two servers that the local address does not reach: counted, and stopped together.
  testing::TempDir beside;
  testing::StandinServer other(beside.path());
  ASSERT_TRUE(page().click("#refresh"));
  ASSERT_TRUE(present("#multi-process")) << shown();
  EXPECT_NE(page().text("#multi-process").find("⚠ 检测到 2 个 Tallowick 进程正在运行"), std::string::npos)
      << page().text("#multi-process");
  screenshots("status-multi-process");
  ASSERT_TRUE(page().click("#stop-all"));
  EXPECT_TRUE(notice_shows("已停止 2 个进程")) << shown();
  EXPECT_FALSE(answers(newer.port()));
  EXPECT_FALSE(answers(other.port()));
  EXPECT_TRUE(eventually([&] { return page().run("return document.getElementById('multi-process') === null;") == true; }));
}

TEST_F(Interface, AServerThatDemandsASignInIsConnectedOnceItTakesThePassword) {
  if (!enter()) return;
  open({"default"});
  ASSERT_TRUE(badge_becomes("已停止")) << shown();
  testing::TempDir elsewhere;
  const std::string password = "correct horse battery staple";
  testing::StandinServer guarded(elsewhere.path(), {{"TALLOWICK_STANDIN_PASSWORD", password}});
  const std::string address = "127.0.0.1:" + std::to_string(guarded.port());

  ASSERT_TRUE(page().click("#remote-open"));
  ASSERT_TRUE(fill("#remote-address", address));
  ASSERT_TRUE(press("#remote-connect"));
  ASSERT_TRUE(present("#sign-in")) << shown();
  EXPECT_TRUE(eventually([&] { return page().run("return document.getElementById('remote-dialog') === null;") == true; }));
  EXPECT_EQ(page().text("#sign-in-address"), "http://" + address);
  screenshots("sign-in");
  // The page covers the window: the keyboard stays on it.
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(page().keys({testing::WebDriver::kTab}));
    EXPECT_EQ(page().run("return document.activeElement.closest('#sign-in') !== null;"), true) << "Tab " << i;
  }

  ASSERT_TRUE(fill("#sign-in-password", "wrong"));
  ASSERT_TRUE(press("#sign-in-submit"));
  ASSERT_TRUE(eventually([&] { return page().text("#sign-in-error") == "密码错误，请重新输入"; })) << shown();
  EXPECT_EQ(badge(), "已停止");
  screenshots("sign-in-error");
  ASSERT_TRUE(page().click("#language-toggle"));
  EXPECT_TRUE(eventually([&] { return page().text("#sign-in-submit") == "Sign in"; })) << shown();
  screenshots("sign-in-en");
  ASSERT_TRUE(page().click("#language-toggle"));

  ASSERT_TRUE(fill("#sign-in-password", password));
  ASSERT_TRUE(press("#sign-in-submit"));
  EXPECT_TRUE(notice_shows("已成功连接到服务")) << shown();
  EXPECT_TRUE(eventually([&] { return page().run("return document.getElementById('sign-in') === null;") == true; }));
  EXPECT_TRUE(badge_becomes("运行中")) << shown();
  EXPECT_TRUE(eventually([&] { return page().text("#remote-open").find(address) != std::string::npos; }));

  // Neither the password nor a token reaches a log or the page's storage.
  const std::string stored = to_json_text(page().run("return JSON.stringify(window.localStorage);"));
  const std::string logs = guarded.output() + testing::read_text(root() / "logs" / "frontend.log");
  EXPECT_EQ(stored.find(password), std::string::npos);
  EXPECT_EQ(logs.find(password), std::string::npos);
  EXPECT_EQ(logs.find("Bearer"), std::string::npos);
}

TEST_F(Interface, EveryViewOfAFurnishedWorkspace) {
  if (!enter()) return;
  open({"default", "second"});
  furnish("default");

  // Stopped: the cards come from the workspace's files.
  ASSERT_TRUE(badge_becomes("已停止")) << shown();
  ASSERT_TRUE(page().click("#refresh"));
  EXPECT_TRUE(eventually([&] { return page().text("#endpoints-card").find("qwen-max") != std::string::npos; }))
      << page().text("#endpoints-card");
  EXPECT_TRUE(eventually([&] { return page().text("#skills-card").find("web-search") != std::string::npos; }))
      << page().text("#skills-card");

  // Running: from the server.
  ASSERT_TRUE(page().click("#service-start")) << shown();
  ASSERT_TRUE(badge_becomes("运行中")) << shown();
  EXPECT_TRUE(eventually([&] { return page().text("#channels-card").find("Telegram") != std::string::npos; }))
      << page().text("#channels-card");
  EXPECT_TRUE(eventually([&] { return page().text("#server-log").find("GET /api/skills") != std::string::npos; }));
  screenshots("status-furnished");

  // The restart button: the server goes and another comes.
  const auto before = pid_in_file();
  ASSERT_TRUE(page().click("#service-restart"));
  EXPECT_TRUE(notice_shows("已成功连接到服务", 90s)) << shown();
  EXPECT_TRUE(eventually([&] { return fs::exists(pid_file()) && pid_in_file() != before; }));
  EXPECT_TRUE(eventually([&] { return !platform::pid_is_alive(before); }));
  ASSERT_TRUE(badge_becomes("运行中")) << shown();

  for (const auto& [hash, id] : std::vector<std::pair<std::string, std::string>>{
           {"#/config/llm", "settings-llm"}, {"#/config/im", "settings-im"}, {"#/config/agent", "settings-agent"},
           {"#/memory", "web-console-view"}}) {
    go(hash);
    ASSERT_TRUE(present("#" + id)) << hash << ": " << shown();
    screenshots("view-" + id);
  }

  // A program event brings the status panel back.
  ASSERT_EQ(page().invoke("plugin:event|emit", {{"event", "open_status"}, {"payload", nullptr}})["ok"], true);
  EXPECT_TRUE(present("#status-panel")) << shown();

  // Quick creation from the workspace menu.
  ASSERT_TRUE(page().click("#workspace-switcher"));
  ASSERT_TRUE(present("#workspace-new-id"));
  screenshots("workspace-menu");
  ASSERT_TRUE(page().type("#workspace-new-id", "third"));
  ASSERT_TRUE(page().type("#workspace-new-name", "第三个"));
  ASSERT_TRUE(eventually([&] { return page().click("#workspace-create"); }));
  EXPECT_TRUE(notice_shows("已创建工作区：第三个 (third)")) << shown();
  EXPECT_TRUE(fs::is_directory(root() / "workspaces" / "third"));
  EXPECT_TRUE(eventually([&] { return page().text("#workspace-switcher").find("第三个") != std::string::npos; }));

  // A name and an id as long as the user likes stay inside the top bar, the
  // menu and the workspace card.
  const std::string long_id(64, 'w');
  std::string long_name;
  for (int i = 0; i < 40; ++i) long_name += "很长的名字Ü";
  ASSERT_TRUE(page().click("#workspace-switcher"));
  ASSERT_TRUE(page().type("#workspace-new-id", long_id));
  ASSERT_TRUE(page().type("#workspace-new-name", long_name));
  ASSERT_TRUE(eventually([&] { return page().click("#workspace-create"); }));
  EXPECT_TRUE(eventually([&] { return page().text("#workspace-card").find(long_id) != std::string::npos; })) << shown();
  const auto spilled = [&](const char* box) { return page().run(kSpilledTexts, Json::array({box})); };
  EXPECT_EQ(spilled(".topbar"), Json::array());
  // In a narrow bar the switcher gives way rather than run over the server's pill.
  EXPECT_EQ(page().run("document.querySelector('.topbar').style.width = '760px';"
                       "const gap = document.querySelector('#remote-open').getBoundingClientRect().left -"
                       "  document.querySelector('#workspace-switcher').getBoundingClientRect().right;"
                       "document.querySelector('.topbar').style.width = ''; return gap > 0;"),
            true);
  EXPECT_EQ(spilled("#workspace-card .ws-row-text"), Json::array());
  ASSERT_TRUE(page().click("#workspace-switcher"));
  ASSERT_TRUE(present(".popover"));
  EXPECT_EQ(spilled(".popover"), Json::array());
  screenshots("workspace-long-name");
  ASSERT_TRUE(page().click("#workspace-switcher"));

  ASSERT_TRUE(page().click("#remote-open"));
  ASSERT_TRUE(present("#remote-dialog"));
  screenshots("remote-dialog");
  page().run("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return null;");
  EXPECT_TRUE(eventually([&] { return page().run("return document.getElementById('remote-dialog') === null;") == true; }));

  // Ctrl+Shift+O opens the first-run wizard.
  page().run(
      "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'O', ctrlKey: true, shiftKey: true, bubbles: true}));"
      "return null;");
  EXPECT_TRUE(present("#wizard")) << shown();

  ASSERT_TRUE(page().navigate("tallowick://localhost/pet"));
  ASSERT_TRUE(present(".pet")) << shown();
  screenshots("pet");
  // The server's event stream tells the pet what the assistant does.
  knobs("default", R"({"TALLOWICK_STANDIN_EVENT": "{\"event\": \"pet-status-update\", \"data\": {\"status\": \"tool\", \"tool\": \"web_search\"}}"})");
  EXPECT_TRUE(eventually([&] { return page().text(".pet-bubble") == "执行: web_search"; })) << shown();
  EXPECT_TRUE(present(".pet-tool", 0ms));
  screenshots("pet-tool");
}

// The skills card installs and removes skills by the server's bridge, run
// from the data root's environment: here the build's one, which carries the
// stand-in server's bridge. A removal asks first.
TEST_F(Interface, TheSkillsCardInstallsAndRemovesSkillsThroughTheBridge) {
  if (!enter()) return;
  open({"default"});
  furnish("default");
  ASSERT_TRUE(badge_becomes("已停止")) << shown();
  fs::create_directory_symlink(testing::build_dir() / "tests" / "standin-venv", root() / "venv");
  ASSERT_TRUE(page().click("#refresh"));
  ASSERT_TRUE(eventually([&] { return present("[data-skill=web-search]", 0ms); })) << page().text("#skills-card");
  const fs::path skills = root() / "workspaces" / "default" / "skills";

  // A URL the bridge takes no name from: its own last line says so.
  ASSERT_TRUE(fill("#skill-url", "https://skills.tallowick.invalid/"));
  ASSERT_TRUE(press("#skill-install"));
  EXPECT_TRUE(eventually([&] {
    return page().text("#skill-error") == "安装技能失败：error: cannot take a skill name from 'https://skills.tallowick.invalid/'";
  })) << page().text("#skills-card");
  page().run("document.getElementById('skills-card').scrollIntoView({block: 'end'}); return null;");
  screenshots("skills-install-failed");

  // Without a server the list comes from the bridge too.
  ASSERT_TRUE(fill("#skill-url", "https://skills.tallowick.invalid/pdf-reader"));
  ASSERT_TRUE(press("#skill-install"));
  EXPECT_TRUE(notice_shows("已安装技能：pdf-reader")) << shown();
  EXPECT_TRUE(fs::exists(skills / "pdf-reader" / "SKILL.md"));
  EXPECT_TRUE(eventually([&] { return present("[data-skill=pdf-reader]", 0ms); })) << page().text("#skills-card");
  EXPECT_EQ(page().run("return document.getElementById('skill-url').value;"), "");
  EXPECT_EQ(page().run(kSpilledTexts, Json::array({"#skills-card"})), Json::array());
  page().run("document.getElementById('skills-card').scrollIntoView({block: 'end'}); return null;");
  screenshots("skills-card");
  ASSERT_TRUE(page().click("#language-toggle"));
  EXPECT_TRUE(eventually([&] { return page().text("#skill-install") == "Install skill"; }));
  EXPECT_EQ(page().run(kSpilledTexts, Json::array({"#skills-card"})), Json::array());
  page().run("document.getElementById('skills-card').scrollIntoView({block: 'end'}); return null;");
  screenshots("skills-card-en");
  ASSERT_TRUE(page().click("#language-toggle"));

  // With the server running the list comes from it.
  start_server();
  ASSERT_TRUE(press("[data-skill=pdf-reader] button"));
  ASSERT_TRUE(present("#skill-remove-dialog")) << shown();
  EXPECT_EQ(page().text("#skill-remove-dialog .confirm-text"), "确定删除技能 pdf-reader？它的文件夹将被删除。");
  screenshots("skills-remove-confirm");
  ASSERT_TRUE(press("#skill-remove-cancel"));
  EXPECT_TRUE(eventually([&] { return !present("#skill-remove-dialog", 0ms); }));
  EXPECT_TRUE(fs::exists(skills / "pdf-reader"));

  ASSERT_TRUE(press("[data-skill=pdf-reader] button"));
  ASSERT_TRUE(press("#skill-remove-ok"));
  EXPECT_TRUE(notice_shows("已删除技能：pdf-reader")) << shown();
  EXPECT_FALSE(fs::exists(skills / "pdf-reader"));
  EXPECT_TRUE(eventually([&] { return !present("[data-skill=pdf-reader]", 0ms); })) << page().text("#skills-card");
  EXPECT_TRUE(present("[data-skill=web-search]", 0ms));
  EXPECT_TRUE(eventually([&] { return page().text("#server-log").find("GET /api/skills") != std::string::npos; }));

  // From the keyboard the focus stays in the card: the field, disabled while
  // the install runs, has it again after an install by Enter; after a
  // removal it is on the next skill's "删除". The mouse leaves it as it was.
  const char* const focused =
      "const e = document.activeElement; return e === document.body ? '' : e.closest('[data-skill]')?.dataset.skill ?? e.id;";
  const char* const ringed = "const e = document.querySelector(':focus-visible'); return e ? e.id || e.outerHTML.slice(0, 80) : '';";
  const auto install_by_enter = [&] {
    ASSERT_TRUE(fill("#skill-url", "https://skills.tallowick.invalid/pdf-reader"));
    page().run("document.getElementById('skill-url').focus(); return null;");
    ASSERT_TRUE(page().keys({testing::WebDriver::kEnter}));
    EXPECT_TRUE(eventually([&] { return present("[data-skill=pdf-reader]", 0ms); })) << page().text("#skills-card");
    EXPECT_TRUE(eventually([&] { return page().run(focused) == Json("skill-url"); })) << page().run(focused);
  };
  install_by_enter();
  ASSERT_TRUE(page().mouse_click("[data-skill=pdf-reader] button"));
  ASSERT_TRUE(present("#skill-remove-dialog")) << shown();
  ASSERT_TRUE(page().mouse_click("#skill-remove-ok"));
  EXPECT_TRUE(eventually([&] { return !present("[data-skill=pdf-reader]", 0ms) && !present("#skill-progress", 0ms); }))
      << page().text("#skills-card");
  EXPECT_EQ(page().run(focused), Json(""));
  EXPECT_EQ(page().run(ringed), Json(""));

  install_by_enter();
  page().run("document.querySelector('[data-skill=pdf-reader] button').focus(); return null;");
  ASSERT_TRUE(page().keys({testing::WebDriver::kEnter}));
  ASSERT_TRUE(present("#skill-remove-dialog")) << shown();
  ASSERT_TRUE(page().keys({testing::WebDriver::kTab}));
  ASSERT_EQ(page().run(focused), Json("skill-remove-ok"));
  ASSERT_TRUE(page().keys({testing::WebDriver::kEnter}));
  EXPECT_TRUE(eventually([&] { return !present("[data-skill=pdf-reader]", 0ms); })) << page().text("#skills-card");
  EXPECT_TRUE(eventually([&] { return page().run(focused) == Json("web-search"); })) << page().run(focused);
}

// A workspace of many skills and endpoints: each card's list scrolls in a
// part of the window, so that the cards' other controls and the service log
// beneath them stay within reach, and no text spills out of its card.
TEST_F(Interface, LongListsScrollWithinTheirCards) {
  if (!enter()) return;
  open({"default"});
  const fs::path dir = root() / "workspaces" / "default";
  Json endpoints = Json::array();
  for (int i = 0; i < 300; ++i) {
    const std::string name = "skill-" + std::to_string(i);
    testing::write_text(dir / "skills" / name / "SKILL.md", "# " + name + "\n\nDoes thing " + std::to_string(i) + ".\n");
    endpoints.push_back({{"name", "endpoint-" + std::to_string(i)}, {"provider", "deepseek"}, {"api_type", "openai"},
                         {"base_url", "https://api.deepseek.com/v1"}, {"model", "deepseek-chat"},
                         {"api_key_env", "DEEPSEEK_API_KEY"}, {"priority", i}});
  }
  testing::write_text(dir / "data" / "llm_endpoints.json",
                      to_json_text(Json{{"endpoints", endpoints}, {"compiler_endpoints", Json::array()},
                                        {"stt_endpoints", Json::array()}, {"settings", Json::object()}}));
  ASSERT_TRUE(badge_becomes("已停止")) << shown();
  ASSERT_TRUE(page().click("#refresh"));
  ASSERT_TRUE(present("[data-skill=skill-299]")) << page().text("#skills-card");
  ASSERT_TRUE(eventually([&] { return page().text("#endpoints-card").find("endpoint-299") != std::string::npos; }));
  for (const char* card : {"#skills-card", "#endpoints-card"}) {
    EXPECT_EQ(page().run("return document.querySelector(arguments[0]).getBoundingClientRect().height < innerHeight;",
                         Json::array({card})),
              true)
        << card;
  }
  EXPECT_EQ(page().run(kSpilledTexts, Json::array({"#skills-card"})), Json::array());
  page().run("document.getElementById('skills-card').scrollIntoView({block: 'end'}); return null;");
  screenshots("long-lists");
}

// The buttons of the page that a notice covers where they show.
const char* const kCoveredButtons = R"(
  const covered = [];
  for (const b of document.querySelectorAll('button')) {
    if (b.closest('.notices')) continue;
    const r = b.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    const x = r.left + r.width / 2, y = r.top + r.height / 2;
    let shows = x >= 0 && y >= 0 && x < innerWidth && y < innerHeight;
    for (let p = b.parentElement; p && shows; p = p.parentElement) {
      const s = getComputedStyle(p);
      if (/auto|scroll|hidden/.test(s.overflowX + s.overflowY)) {
        const q = p.getBoundingClientRect();
        shows = x >= q.left && x <= q.right && y >= q.top && y <= q.bottom;
      }
    }
    const at = shows ? document.elementFromPoint(x, y) : null;
    if (at && at.closest('.notices')) covered.push(b.id || b.textContent.trim());
  }
  return covered;)";

TEST_F(Interface, TheServerStartsFromAnyViewAndAWorkspaceShowsOnlyItsOwnServerRunning) {
  if (!enter()) return;
  open({"default", "second"});
  furnish("default");
  ASSERT_TRUE(badge_becomes("已停止")) << shown();
  EXPECT_FALSE(present("#topbar-start", 0ms)) << "the status panel has start buttons of its own";
  go("#/chat");
  ASSERT_TRUE(present("#console-start")) << shown();
  EXPECT_TRUE(present("#topbar-start", 0ms)) << shown();
  screenshots("view-console-start");
  ASSERT_TRUE(page().click("#language-toggle"));
  ASSERT_TRUE(eventually([&] { return page().text("#console-start") == "Start service"; })) << shown();
  screenshots("view-console-start-en");
  go("#/status");
  ASSERT_TRUE(badge_becomes("Stopped")) << shown();
  screenshots("status-stopped-en");
  ASSERT_TRUE(page().click("#language-toggle"));

  // From the top bar of a settings view; the server's answers fill the cards.
  go("#/config/llm");
  ASSERT_TRUE(press("#topbar-start"));
  EXPECT_TRUE(eventually([&] { return page().run("return document.getElementById('topbar-start') === null;") == true; }, 90s));
  go("#/status");
  ASSERT_TRUE(badge_becomes("运行中")) << shown();
  ASSERT_TRUE(press("#endpoints-check-all"));
  EXPECT_TRUE(eventually([&] { return page().text("#endpoints-card").find("正常") != std::string::npos; }, 60s))
      << page().text("#endpoints-card");
  EXPECT_TRUE(eventually([&] { return page().text("#channels-card").find("在线") != std::string::npos; }))
      << page().text("#channels-card");

  // Stopped: nothing a gone server told shows as if it held.
  ASSERT_TRUE(page().click("#service-stop"));
  ASSERT_TRUE(badge_becomes("已停止")) << shown();
  EXPECT_TRUE(eventually([&] { return page().text("#channels-card").find("未连接") != std::string::npos; }))
      << page().text("#channels-card");
  EXPECT_EQ(page().text("#channels-card").find("在线"), std::string::npos) << page().text("#channels-card");
  EXPECT_EQ(page().text("#endpoints-card").find("正常"), std::string::npos) << page().text("#endpoints-card");

  // Notices stack in a band of their own and cover no button.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(page().click("#endpoints-check-all"));
  ASSERT_TRUE(eventually([&] { return page().run("return document.querySelectorAll('.notice').length;") == 4; }))
      << shown();
  EXPECT_EQ(page().run(kCoveredButtons), Json::array()) << shown();
  screenshots("notices-stacked");

  // A new workspace while the server of "default" runs: not running there,
  // and said whose server runs; back in "default", it runs.
  start_server();
  ASSERT_TRUE(page().click("#workspace-switcher"));
  ASSERT_TRUE(fill("#workspace-new-id", "third"));
  ASSERT_TRUE(press("#workspace-create"));
  EXPECT_TRUE(notice_shows("已创建工作区：third (third)")) << shown();
  EXPECT_TRUE(badge_becomes("已停止")) << shown();
  EXPECT_EQ(page().run("return document.getElementById('service-pid');"), nullptr);
  EXPECT_NE(page().text("#not-started").find("工作区 default 的服务正在运行"), std::string::npos) << page().text("#not-started");
  screenshots("status-other-workspace");
  ASSERT_TRUE(page().click("#workspace-switcher"));
  ASSERT_TRUE(press("[data-workspace=default]"));
  EXPECT_TRUE(notice_shows("已切换当前工作区：default")) << shown();
  EXPECT_TRUE(badge_becomes("运行中")) << shown();

  // Escape closes the workspace menu.
  ASSERT_TRUE(page().click("#workspace-switcher"));
  ASSERT_TRUE(present("[role=menu]"));
  page().run("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return null;");
  EXPECT_TRUE(eventually([&] { return page().run("return document.querySelector('[role=menu]') === null;") == true; }));
}

TEST_F(Interface, StartedAtLoginThePageFindsTheServerRunningAndTheSwitchKeepsTheLoginEntry) {
  if (!enter()) return;
  make_workspaces({"default"});
  // As launch at login starts it: in the background, where the program
  // starts the current workspace's server and the page finds it running.
  launch({"--background"});
  EXPECT_TRUE(badge_becomes("运行中")) << shown();
  EXPECT_FALSE(notice_shows("自动启动服务失败，请手动启动", 0ms)) << shown();
  EXPECT_TRUE(fs::exists(pid_file()));

  const fs::path entry = home() / ".config" / "autostart" / "com.tallowick.dunmarrow.desktop";
  const auto switched = [&] { return page().run("return document.getElementById('switch-launch-at-login').checked;"); };
  ASSERT_TRUE(eventually([&] { return switched() == false; })) << shown();
  ASSERT_TRUE(press("#switch-launch-at-login"));
  ASSERT_TRUE(eventually([&] { return fs::exists(entry); })) << shown();
  EXPECT_NE(testing::read_text(entry).find("--background"), std::string::npos) << testing::read_text(entry);
  EXPECT_TRUE(eventually([&] { return switched() == true; }));
  ASSERT_TRUE(press("#switch-launch-at-login"));
  EXPECT_TRUE(eventually([&] { return !fs::exists(entry); })) << shown();
  EXPECT_TRUE(eventually([&] { return switched() == false; }));
}

TEST_F(Interface, AnUpdateIsFoundAndDownloadedButNotInstalledHere) {
  if (!enter()) return;
  // A loopback update server with a test key; the package waits until the
  // download has been pictured.
  const auto keys = testing::make_minisign_keys();
  const std::string package(200'000, 'u');
  testing::Gate gate;
  std::string manifest;
  testing::LoopbackHttpServer updates([&](const testing::ReceivedRequest& r) {
    if (r.target == "/api/latest.json")
      return testing::LoopbackHttpServer::response(200, "OK", manifest, {{"Content-Type", "application/json"}});
    if (r.target == "/update.tar.gz") {
      (void)gate.opened.wait_for(60s);
      return testing::LoopbackHttpServer::response(200, "OK", package);
    }
    return testing::LoopbackHttpServer::response(404, "Not Found", "");
  });
  manifest = to_json_text(Json{{"version", "9.0.0"},
                               {"platforms",
                                {{framework::update_platform_key(),
                                  {{"url", updates.url("/update.tar.gz")},
                                   {"signature", base64_encode(testing::minisign_signature_file(package, keys))}}}}}});
  open({"default"}, {{"TALLOWICK_TEST_UPDATE_ENDPOINT", updates.url("/api/latest.json")},
                     {"TALLOWICK_TEST_UPDATE_PUBKEY", base64_encode(keys.public_key_file)}});

  ASSERT_TRUE(present("#update-now", 60s)) << shown();
  EXPECT_NE(page().text("#update-notice").find("Tallowick 9.0.0 已发布（当前 1.27.5）"), std::string::npos)
      << page().text("#update-notice");
  screenshots("update-notice");
  ASSERT_TRUE(page().click("#update-now"));
  ASSERT_TRUE(eventually([&] { return page().text("#update-notice").find("正在下载更新...") != std::string::npos; }))
      << page().text("#update-notice");
  screenshots("update-downloading");
  gate.release();
  // Downloaded and its signature checked; this machine has no installer.
  ASSERT_TRUE(present("#update-retry")) << page().text("#update-notice");
  EXPECT_NE(page().text("#update-notice").find("更新失败"), std::string::npos) << page().text("#update-notice");
  EXPECT_NE(page().text("#update-notice").find("cannot be installed on this machine"), std::string::npos)
      << page().text("#update-notice");
  screenshots("update-failed");
}

TEST_F(Interface, SpeaksTheLanguageOfTheLocale) {
  if (!enter()) return;
  open({"default"}, {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", std::nullopt}});
  ASSERT_TRUE(badge_becomes("Stopped")) << shown();
  ASSERT_TRUE(page().click("#service-start")) << shown();
  ASSERT_TRUE(badge_becomes("Running")) << shown();
  EXPECT_NE(page().text("#not-started"), "后端服务未启动");
  screenshots("status-running-en");
}

// The texts shown that read at less than 4.5:1 against what they are drawn
// on (3:1 for large ones): each text's colour over the backgrounds of the
// elements that hold it. Controls that are off and what is faded with them
// do not count.
const char* const kTextsHardToRead = R"(
  const parse = (c) => {
    let m = c.match(/^rgba?\(([^)]*)\)/);
    if (m) {
      const p = m[1].split(/[\s,\/]+/).filter(Boolean).map(Number);
      return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
    }
    m = c.match(/^color\(srgb ([^)]*)\)/);
    if (m) {
      const p = m[1].split(/[\s\/]+/).filter(Boolean).map(Number);
      return [p[0] * 255, p[1] * 255, p[2] * 255, p.length > 3 ? p[3] : 1];
    }
    return null;
  };
  const over = (a, b) => [0, 1, 2].map((i) => a[i] * a[3] + b[i] * (1 - a[3])).concat(1);
  const lum = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  // The colours as they end, not as a transition from the other theme has them.
  const still = document.createElement('style');
  still.textContent = '*, *::before, *::after { transition: none !important; }';
  document.head.append(still);
  const hard = [];
  for (const e of document.querySelectorAll('body *')) {
    if (![...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())) continue;
    if (e.getClientRects().length === 0 || getComputedStyle(e).visibility !== 'visible') continue;
    if (e.closest(':disabled, .is-disabled, [aria-hidden=true]')) continue;
    const chain = [];
    for (let n = e; n; n = n.parentElement) chain.unshift(n);
    if (chain.some((n) => Number(getComputedStyle(n).opacity) < 1)) continue;
    let bg = [255, 255, 255, 1];
    for (const n of chain) {
      const c = parse(getComputedStyle(n).backgroundColor);
      if (c && c[3] > 0) bg = over(c, bg);
    }
    const s = getComputedStyle(e);
    const fg = over(parse(s.color), bg);
    const [hi, lo] = [lum(fg), lum(bg)].sort((a, b) => b - a);
    const ratio = (hi + 0.05) / (lo + 0.05);
    const size = parseFloat(s.fontSize), large = size >= 24 || (size >= 18.66 && Number(s.fontWeight) >= 700);
    if (ratio < (large ? 3 : 4.5)) hard.push(`${e.tagName.toLowerCase()}.${e.className} "${e.textContent.trim().slice(0, 24)}" ${ratio.toFixed(2)}`);
  }
  still.remove();
  return hard;
)";

// A user who cannot see the screen well reads every text of the views in
// either theme, and sees where the keyboard's focus is: on a switch that is
// on, drawn in the accent's colour already, too.
TEST_F(Interface, TheTextsReadInEitherThemeAndTheKeyboardsFocusShows) {
  if (!enter()) return;
  open({"default"});
  furnish("default");
  ASSERT_TRUE(badge_becomes("已停止")) << shown();
  const auto hard_to_read = [&](const std::string& where) {
    for (const char* theme : {"light", "dark"}) {
      page().run("document.documentElement.setAttribute('data-theme', arguments[0]); return null;", Json::array({theme}));
      EXPECT_EQ(page().run(kTextsHardToRead), Json::array()) << where << ", " << theme;
    }
    page().run("document.documentElement.setAttribute('data-theme', 'light'); return null;");
  };
  hard_to_read("stopped");
  ASSERT_TRUE(page().click("#service-start")) << shown();
  ASSERT_TRUE(badge_becomes("运行中")) << shown();
  EXPECT_TRUE(eventually([&] { return page().text("#server-log").find("GET /api/skills") != std::string::npos; }));
  hard_to_read("running");
  for (const std::string hash : {"#/config/llm", "#/config/im", "#/config/tools", "#/config/agent", "#/config/advanced"}) {
    go(hash);
    ASSERT_TRUE(present(".content .card")) << hash << ": " << shown();
    hard_to_read(hash);
  }

  go("#/status");
  ASSERT_TRUE(present("#switch-auto-update:checked")) << shown();
  page().run("document.getElementById('open-workspace').focus(); return null;");
  ASSERT_TRUE(page().keys({testing::WebDriver::kTab}));
  ASSERT_EQ(page().run("return document.activeElement.id;"), Json("switch-auto-update"));
  EXPECT_EQ(page().run("const s = getComputedStyle(document.activeElement); return s.outlineStyle + ' ' + s.outlineWidth;"),
            Json("solid 2px"));
}

// With the desktop's animations off nothing in the window moves on its own:
// a spinner stands still.
TEST_F(Interface, WithTheDesktopsAnimationsOffNothingMoves) {
  if (!enter()) return;
  testing::write_text(home() / ".config" / "gtk-3.0" / "settings.ini", "[Settings]\ngtk-enable-animations=false\n");
  open({"default"});
  ASSERT_TRUE(badge_becomes("已停止")) << shown();
  EXPECT_EQ(page().run("return matchMedia('(prefers-reduced-motion: reduce)').matches;"), true);
  EXPECT_EQ(page().run("const e = document.createElement('span'); e.className = 'spinner'; document.body.append(e);"
                       "const s = getComputedStyle(e); const still = s.animationIterationCount === '1' &&"
                       "  parseFloat(s.animationDuration) < 0.001; e.remove(); return still;"),
            true);
}

// Work that a reload of the page cuts off goes on in the program: the page
// that follows says it is under way and then how it ended, as the page that
// asked would have.
TEST_F(Interface, TheNextPageShowsTheEndOfWorkThatAReloadCutOff) {
  if (!enter()) return;
  open({"default"});
  const fs::path folder = home() / "backups";
  fs::create_directories(folder);
  const fs::path env_file = root() / "workspaces" / "default" / ".env";
  testing::write_text(env_file, testing::read_text(env_file) + "BACKUP_PATH=" + folder.string() + "\n");
  start_server();
  const auto reload = [&] {
    page().run("window.reloaded = true; location.reload(); return null;");
    return eventually([&] { return page().run("return window.reloaded === undefined && document.readyState === 'complete';") == true; });
  };

  // The server takes its time over the backup it is asked for.
  knobs("default", R"({"TALLOWICK_STANDIN_ANSWER_DELAY": "8"})");
  go("#/config/advanced");
  ASSERT_TRUE(press("#backup-now")) << shown();
  ASSERT_TRUE(notice_shows("正在备份...")) << shown();
  ASSERT_TRUE(reload());
  ASSERT_TRUE(notice_shows("正在备份...")) << shown();
  knobs("default", "{}");
  EXPECT_TRUE(notice_holds("备份完成：")) << shown();
  int archives = 0;
  for (const auto& e : fs::directory_iterator(folder)) archives += e.path().extension() == ".zip";
  EXPECT_EQ(archives, 1);

  // A start whose server opens its port late: later than the next page can
  // take the start up, even on a loaded machine (a server that answers by
  // then is only shown as running, as the page's own start finds it).
  go("#/status");
  ASSERT_TRUE(badge_becomes("运行中")) << shown();
  ASSERT_TRUE(press("#service-stop")) << shown();
  ASSERT_TRUE(badge_becomes("已停止")) << shown();
  knobs("default", R"({"TALLOWICK_STANDIN_START_DELAY": "30"})");
  ASSERT_TRUE(press("#service-start")) << shown();
  ASSERT_TRUE(notice_shows("正在启动服务...")) << shown();
  ASSERT_TRUE(reload());
  ASSERT_TRUE(notice_shows("正在启动服务...")) << shown();
  EXPECT_TRUE(notice_shows("已成功连接到服务", 90s)) << shown();
  EXPECT_TRUE(badge_becomes("运行中")) << shown();
  knobs("default", "{}");
}

// A reload while saved settings restart the server: the next page shows the
// overlay again until the new server answers, then what the restart came
// to, as the page that saved would have.
TEST_F(Interface, TheNextPageShowsTheRestartThatAReloadCutOff) {
  if (!enter()) return;
  open({"default"});
  start_server();
  const auto before = pid_in_file();
  const auto overlay_text = [&] {
    return page().run("const o = document.getElementById('restart-overlay'); return o ? o.textContent : null;");
  };

  knobs("default", R"({"TALLOWICK_STANDIN_START_DELAY": "15"})");
  go("#/config/im");
  ASSERT_TRUE(eventually([&] { return page().type("input[data-key=TELEGRAM_BOT_TOKEN]", "123:abc"); }));
  ASSERT_TRUE(page().click("#settings-save"));
  ASSERT_TRUE(eventually([&] { return overlay_text() == Json("等待服务启动..."); }))
      << to_json_text(overlay_text());
  page().run("window.reloaded = true; location.reload(); return null;");
  ASSERT_TRUE(eventually([&] {
    return page().run("return window.reloaded === undefined && document.readyState === 'complete';") == true;
  }));
  page().run(kNoteOverlayTexts);
  EXPECT_TRUE(eventually([&] { return overlay_text() == Json("等待服务启动..."); })) << shown();
  EXPECT_TRUE(eventually([&] { return overlay_text() == Json(nullptr); }, 90s));
  const Json seen = page().run("return window.overlayTexts;");
  ASSERT_TRUE(seen.is_array() && !seen.empty()) << to_json_text(seen);
  EXPECT_EQ(seen.back(), Json("服务已重启，配置已生效")) << to_json_text(seen);
  EXPECT_TRUE(eventually([&] { return fs::exists(pid_file()) && pid_in_file() != before; }));
  go("#/status");
  EXPECT_TRUE(badge_becomes("运行中")) << shown();
  knobs("default", "{}");
}

// A reload while the status panel's restart stops the server: the next page
// carries the restart on, starts the server and says so, as the page that
// asked would have.
TEST_F(Interface, TheNextPageCarriesOnARestartThatAReloadCutOffInItsStop) {
  if (!enter()) return;
  open({"default"});
  start_server();
  const auto before = pid_in_file();
  ASSERT_TRUE(badge_becomes("运行中")) << shown();

  // The page is reloaded while it pauses after the server's shutdown, before
  // it asks the program to stop the server.
  page().run("window.reloaded = true; document.getElementById('service-restart').click();"
             "setTimeout(() => location.reload(), 300); return null;");
  ASSERT_TRUE(eventually([&] {
    return page().run("return window.reloaded === undefined && document.readyState === 'complete';") == true;
  }));
  EXPECT_TRUE(notice_shows("已成功连接到服务", 90s)) << shown();
  EXPECT_TRUE(badge_becomes("运行中")) << shown();
  EXPECT_TRUE(eventually([&] { return fs::exists(pid_file()) && pid_in_file() != before; }));
}

// A reload while the status panel's stop waits after the server's shutdown,
// before the program is asked to stop the server (which here answers the
// shutdown and runs on): the next page stops it and says so.
TEST_F(Interface, TheNextPageEndsAStopThatAReloadCutOff) {
  if (!enter()) return;
  open({"default"});
  start_server();
  const auto server = pid_in_file();
  ASSERT_TRUE(badge_becomes("运行中")) << shown();
  knobs("default", R"({"TALLOWICK_STANDIN_IGNORE_SHUTDOWN": "1"})");

  page().run("window.reloaded = true; document.getElementById('service-stop').click();"
             "setTimeout(() => location.reload(), 300); return null;");
  ASSERT_TRUE(eventually([&] {
    return page().run("return window.reloaded === undefined && document.readyState === 'complete';") == true;
  }));
  EXPECT_TRUE(notice_shows("服务已停止", 60s)) << shown();
  EXPECT_TRUE(badge_becomes("已停止")) << shown();
  EXPECT_TRUE(eventually([&] { return !platform::pid_is_alive(server); }, 30s)) << "the server lives on";
  EXPECT_FALSE(fs::exists(pid_file()));
}

// The buttons of the page's cards that reach past their card.
const char* const kButtonsPastTheirCards = R"(
  const past = [];
  for (const card of document.querySelectorAll('.card')) {
    const c = card.getBoundingClientRect();
    for (const b of card.querySelectorAll('button')) {
      const r = b.getBoundingClientRect();
      if (r.width > 0 && (r.left < c.left - 1 || r.right > c.right + 1)) past.push(b.textContent);
    }
  }
  return past;
)";

// A desktop's text scale zooms the page: at 1.5 the smallest window shows
// some 530 pixels of it. The workspace's name still shows beside the
// server's pill, and the English buttons stay inside their cards.
TEST_F(Interface, TheSmallestWindowAtALargeTextScale) {
  if (!enter()) return;
  open({"default"}, {{"GDK_DPI_SCALE", "1.5"}, {"LANG", "en_US.UTF-8"}, {"LANGUAGE", std::nullopt}});
  ASSERT_EQ(page().invoke("plugin:window|set_size", {{"width", 800}, {"height", 600}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return page().run("return innerWidth < 600;") == true; }))
      << to_json_text(page().run("return innerWidth;"));
  ASSERT_TRUE(badge_becomes("Stopped")) << shown();
  ASSERT_TRUE(page().click("#service-start")) << shown();
  ASSERT_TRUE(badge_becomes("Running")) << shown();
  ASSERT_TRUE(present("#web-console"));

  EXPECT_EQ(page().run("const b = document.querySelector('#workspace-switcher');"
                       "const name = b.querySelector('.ws-name').getBoundingClientRect();"
                       "const pill = document.querySelector('#remote-open').getBoundingClientRect();"
                       "return b.scrollWidth <= b.clientWidth + 1 && name.width >= 40 &&"
                       "  b.getBoundingClientRect().right <= pill.left;"),
            true);
  EXPECT_EQ(page().run(kSpilledTexts, Json::array({".topbar"})), Json::array());
  for (const auto& [hash, shows] : std::vector<std::pair<std::string, std::string>>{
           {"#/status", "#service-badge"}, {"#/config/llm", "#settings-save"}, {"#/config/advanced", "#reset-card"}}) {
    go(hash);
    ASSERT_TRUE(present(shows)) << hash << ": " << shown();
    EXPECT_EQ(page().run(kButtonsPastTheirCards), Json::array()) << hash;
  }
  go("#/status");
  screenshots("status-large-text");

  // The wizard's card fills the page: as it scrolls, none of it passes
  // beneath the theme and language buttons, which stay at the top.
  go("#/config/advanced");
  ASSERT_TRUE(press("#rerun-open")) << shown();
  ASSERT_TRUE(present("#ob-welcome")) << shown();
  const Json beneath = page().run(R"(
    const pane = document.querySelector('#wizard');
    const bar = document.querySelector('.ob-toolbar').getBoundingClientRect();
    const found = [];
    if (pane.scrollHeight <= pane.clientHeight) return 'nothing to scroll';
    for (let top = 0; top <= pane.scrollHeight - pane.clientHeight; top += 20) {
      pane.scrollTop = top;
      for (let x = bar.left + 1; x < bar.right; x += 8)
        for (let y = bar.top + 1; y < bar.bottom; y += 8)
          for (const e of document.elementsFromPoint(x, y))
            if (e.closest('.ob-card')) found.push(top + ': ' + e.tagName + ' ' + e.className);
    }
    pane.scrollTop = 0;
    return [...new Set(found)];
  )");
  EXPECT_EQ(beneath, Json::array()) << to_json_text(beneath);
  screenshots("wizard-large-text");
}

}  // namespace
}  // namespace tallowick
