// The tray of the real program, on a private session bus whose fake
// StatusNotifierWatcher stands for the desktop's tray: the menu is read and
// clicked over the bus as a tray host does.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <regex>

#include "backend/pid_file.h"
#include "core/exit_status.h"
#include "platform/process_info.h"
#include "testing/desktop.h"
#include "testing/fixtures.h"
#include "testing/pid_namespace.h"
#include "testing/session_bus.h"
#include "testing/webdriver.h"
#include "testing/x_client.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::eventually;

// Every test runs in PID namespaces of its own: the program's quit and exit
// sweep server processes by name.
class Tray : public ::testing::Test {
 protected:
  // False in the outer run, which only reports the inner one.
  bool enter(testing::FakeServiceSpec tray = testing::status_notifier_watcher_spec(),
             testing::Network network = testing::Network::Shared) {
    auto display = testing::display_in_own_pid_namespace(network);
    if (!display) return false;
    display_name = *display;
    home.emplace(display_name);
    bus.emplace();
    watcher.emplace(*bus, std::move(tray));
    return true;
  }

  std::string display_name;
  std::optional<testing::DesktopHome> home;
  std::optional<testing::PrivateSessionBus> bus;
  std::optional<testing::FakeBusService> watcher;

  testing::EnvChanges bus_env() const { return {{"DBUS_SESSION_BUS_ADDRESS", bus->address()}}; }

  std::string call(const std::string& path, const std::string& interface, const std::string& method,
                   const std::string& args) {
    return testing::call_on_bus(*bus, item_service, path, interface, method, args);
  }

  // The item that the program registered last with the tray, and its menu.
  void find_item() {
    ASSERT_TRUE(watcher->wait_for_calls(1));
    const auto registered = watcher->calls().back();
    ASSERT_EQ(registered.method, "RegisterStatusNotifierItem");
    item_service = registered.sender;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(registered.args, m, std::regex("'(/[^']*)'"))) << registered.args;
    item_path = m[1];
    const std::string menu = property("Menu");
    ASSERT_TRUE(std::regex_search(menu, m, std::regex("objectpath '([^']*)'"))) << menu;
    menu_path = m[1];
  }

  std::string property(const std::string& name) {
    return call(item_path, "org.freedesktop.DBus.Properties", "Get", "('org.kde.StatusNotifierItem', '" + name + "')");
  }

  // (id, label) of each item of the menu, in order.
  std::vector<std::pair<int, std::string>> menu_items() {
    const std::string layout = call(menu_path, "com.canonical.dbusmenu", "GetLayout", "(0, -1, ['label'])");
    std::vector<std::pair<int, std::string>> items;
    const std::regex item("<\\((\\d+), \\{'label': <'([^']*)'>\\}");
    for (auto it = std::sregex_iterator(layout.begin(), layout.end(), item); it != std::sregex_iterator(); ++it) {
      items.emplace_back(std::stoi((*it)[1]), (*it)[2]);
    }
    return items;
  }

  std::vector<std::string> menu_labels() {
    std::vector<std::string> labels;
    for (const auto& [id, text] : menu_items()) labels.push_back(text);
    return labels;
  }

  void click(const std::string& label) {
    for (const auto& [id, text] : menu_items()) {
      if (text != label) continue;
      call(menu_path, "com.canonical.dbusmenu", "Event", "(" + std::to_string(id) + ", 'clicked', <0>, uint32 0)");
      return;
    }
    ADD_FAILURE() << "no menu item " << label;
  }

  std::string item_service;
  std::string item_path;
  std::string menu_path;
};

// Events that reach the page from now on, kept in the page.
void record_events(testing::WebDriver& page) {
  page.run_async(
      "const done = arguments[0]; window.__seen = [];"
      "Promise.all(['open_status', 'quit_failed'].map(e =>"
      "  window.__TALLOWICK__.listen(e, p => window.__seen.push([e, p])))).then(() => done(null));",
      Json::array());
}

constexpr const char* kItems[] = {"打开状态面板", "打开网页版", "显示窗口", "隐藏窗口", "退出\uFF08Quit\uFF09"};

TEST_F(Tray, TheMenuShowsTheWindowAndTheTooltipFollowsTheServer) {
  if (!enter()) return;
  testing::FakeBusService notifications(*bus, testing::notification_server_spec());
  testing::WebDriver page(*home, {}, bus_env());
  ASSERT_NO_FATAL_FAILURE(find_item());
  EXPECT_EQ(menu_labels(), std::vector<std::string>(std::begin(kItems), std::end(kItems)));
  EXPECT_EQ(property("Title"), "(<'Tallowick'>,)");

  testing::XClient x(display_name);
  record_events(page);
  click("隐藏窗口");
  EXPECT_TRUE(eventually([&] { return !x.find_window("Tallowick").has_value(); })) << "hide left the window";
  click("打开状态面板");
  EXPECT_TRUE(eventually([&] { return x.find_window("Tallowick").has_value(); })) << "the window stays hidden";
  EXPECT_TRUE(eventually([&] { return page.run("return window.__seen;") == Json::parse(R"([["open_status", {}]])"); }))
      << to_json_text(page.run("return window.__seen;"));

  const std::pair<const char*, const char*> statuses[] = {{"alive", "Tallowick - Running"},
                                                          {"degraded", "Tallowick - Backend Unresponsive"},
                                                          {"suspect", "Tallowick"},
                                                          {"Alive", "Tallowick"},
                                                          {"dead", "Tallowick - Backend Stopped"}};
  for (const auto& [status, tooltip] : statuses) {
    EXPECT_EQ(page.invoke("set_tray_backend_status", {{"status", status}}), Json::parse(R"({"ok":true,"value":null})"));
    EXPECT_EQ(property("Title"), std::string("(<'") + tooltip + "'>,)") << status;
  }
  page.invoke("set_tray_backend_status", {{"status", "dead"}});
  ASSERT_TRUE(notifications.wait_for_calls(2));
  for (const auto& n : notifications.calls()) {
    EXPECT_EQ(n.args.substr(0, n.args.find(", @as")),
              "('Tallowick Desktop', uint32 0, '', 'Tallowick', 'Backend service has stopped'");
  }
  EXPECT_EQ(notifications.calls().size(), 2u) << "only \"dead\" raises a notification";
}

// The menu shows and focuses the window but leaves a minimised one as it is;
// a second start of the program restores it.
TEST_F(Tray, TheMenuLeavesAMinimisedWindowMinimised) {
  if (!enter()) return;
  testing::WebDriver page(*home, {}, bus_env());
  ASSERT_NO_FATAL_FAILURE(find_item());
  record_events(page);
  testing::XClient x(display_name);
  std::optional<unsigned long> window;
  ASSERT_TRUE(eventually([&] { return (window = x.find_window("Tallowick")).has_value(); }));
  x.iconify_window(*window);
  ASSERT_TRUE(eventually([&] { return page.invoke("plugin:window|is_minimized")["value"] == true; }));

  click("显示窗口");
  click("打开状态面板");
  // The menu's handlers run in turn: the event is the last thing they do.
  ASSERT_TRUE(eventually([&] { return page.run("return window.__seen.length;") == 1; })) << "no open_status";
  EXPECT_FALSE(x.window_shown(*window)) << "the menu restored the minimised window";
  EXPECT_EQ(page.invoke("plugin:window|is_minimized")["value"], true);

  auto second = testing::start_program(*home, "tallowick-desktop-test", {}, bus_env());
  ASSERT_TRUE(second.wait());
  EXPECT_TRUE(eventually([&] { return x.window_shown(*window); })) << "a second start left the window minimised";
}

// Closing a window hides it while the tray is there to bring it back; the
// program runs on.
TEST_F(Tray, ClosingTheWindowHidesIt) {
  if (!enter()) return;
  auto program = testing::start_program(*home, "tallowick-desktop", {}, bus_env());
  testing::XClient x(display_name);
  std::optional<unsigned long> window;
  ASSERT_TRUE(eventually([&] { return (window = x.find_window("Tallowick")).has_value(); }));
  ASSERT_NO_FATAL_FAILURE(find_item());
  x.close_window(*window);
  EXPECT_TRUE(eventually([&] { return !x.find_window("Tallowick").has_value(); }));
  click("显示窗口");
  EXPECT_TRUE(eventually([&] { return x.find_window("Tallowick").has_value(); }));
  auto running = program.try_wait();
  EXPECT_TRUE(running && !running->has_value());
  (void)program.kill();
  (void)program.wait();
}

// The quit stops every server first. Server processes here are copies of
// sleep named as the shipped server, which the orphan sweep recognises; the
// sweep reaches every process of the user, hence the PID namespace.
class TrayQuit : public Tray {
 protected:
  // A shell that starts a server again as soon as it ends, once its first
  // server runs.
  platform::Child start_server_that_comes_back() {
    const fs::path exe = home->dir() / "tallowick-server";
    fs::copy_file("/bin/sleep", exe);
    auto respawner = platform::spawn(
        platform::Command{.program = "/bin/sh", .args = {"-c", "while :; do '" + exe.string() + "' 600; done"}});
    if (!respawner) throw std::runtime_error(respawner.error());
    if (!eventually([&] { return testing::descendants(respawner->pid()).size() == 1; })) {
      throw std::runtime_error("the first server did not start");
    }
    return std::move(*respawner);
  }

  std::string quit_and_wait(platform::Child& program) {
    click("退出\uFF08Quit\uFF09");
    const auto status = testing::ended_within(program);
    return status ? exit_status_text(*status) : "still running";
  }
};

TEST_F(TrayQuit, EndsOnceEveryServerHasStopped) {
  if (!enter()) return;
  auto ours = testing::start_tracked_server(*home, "w1", "local");
  auto external = testing::start_tracked_server(*home, "w2", "external");
  auto program = testing::start_program(*home, "tallowick-desktop", {}, bus_env());
  ASSERT_NO_FATAL_FAILURE(find_item());
  EXPECT_EQ(quit_and_wait(program), "exit code: 0");
  EXPECT_FALSE(platform::pid_is_alive(ours.pid()));
  EXPECT_FALSE(platform::pid_is_alive(external.pid())) << "the sweep spares a server someone else started";
  EXPECT_FALSE(fs::exists(home->data_root() / "run" / "tallowick-w1.pid"));
}

// Another copy of the program on the same data root (one started through su
// or sudo keeps its single-instance lock in another runtime folder) started a
// server and runs on, showing it in its window; the test process stands for
// that copy. The quit of this copy stopped that server under it: it now
// leaves it to its copy, stops its own and ends.
TEST_F(TrayQuit, LeavesTheServerThatAnotherRunningCopyStarted) {
  if (!enter()) return;
  auto ours = testing::start_tracked_server(*home, "w1", "local");
  auto theirs = testing::start_tracked_server(*home, "w2", "local");
  testing::ScopedEnv root("TALLOWICK_ROOT", home->data_root().string());
  ASSERT_TRUE(write_pid_file("w2", theirs.pid()));
  auto program = testing::start_program(*home, "tallowick-desktop", {}, bus_env());
  ASSERT_NO_FATAL_FAILURE(find_item());
  EXPECT_EQ(quit_and_wait(program), "exit code: 0");
  EXPECT_FALSE(platform::pid_is_alive(ours.pid()));
  EXPECT_TRUE(platform::pid_is_alive(theirs.pid())) << "the quit stopped the other copy's server";
  EXPECT_TRUE(fs::exists(home->data_root() / "run" / "tallowick-w2.pid"));
  (void)theirs.kill();
  (void)theirs.wait();
}

// A server that comes back as soon as it is killed: the second look finds
// it, the window comes to the front with the message, and the program runs
// on until a later quit finds nothing.
TEST_F(TrayQuit, AServerThatComesBackKeepsTheProgramRunning) {
  if (!enter()) return;
  auto respawner = start_server_that_comes_back();

  testing::WebDriver page(*home, {}, bus_env());
  ASSERT_NO_FATAL_FAILURE(find_item());
  record_events(page);
  testing::XClient x(display_name);
  click("隐藏窗口");
  ASSERT_TRUE(eventually([&] { return !x.find_window("Tallowick").has_value(); }));
  click("退出\uFF08Quit\uFF09");
  ASSERT_TRUE(eventually([&] { return page.run("return window.__seen.length;") == 2; }, std::chrono::seconds(60)));
  const Json seen = page.run("return window.__seen;");
  EXPECT_EQ(seen[0], Json::parse(R"(["open_status", {}])"));
  EXPECT_EQ(seen[1][0], "quit_failed");
  const std::string message = seen[1][1]["message"];
  const std::string expected =
      "退出失败：后台服务仍在运行。\n\n请先在\u201c状态面板\u201d点击\u201c停止服务\u201d，确认状态变为\u201c未运行\u201d后再退出。"
      "\n\n仍在运行的进程：orphan PID=";
  EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
  EXPECT_TRUE(std::regex_match(message.substr(expected.size()), std::regex("\\d+"))) << message;
  EXPECT_TRUE(x.find_window("Tallowick").has_value()) << "the window stays hidden";

  // No more comebacks: a later quit ends the program.
  (void)respawner.kill();
  (void)respawner.wait();
  for (const auto pid : testing::descendants(platform::current_pid())) {
    if (platform::process_exe_name(pid) == "tallowick-server") (void)platform::kill_pid(pid);
  }
  EXPECT_EQ(page.invoke("plugin:app|version")["ok"], true) << "the program ended";
}

// A start made while the quit stops the servers is not lost with the program
// that quits: once the quit has ended, that start runs as the program. The
// server here takes the shutdown request and goes on, so the quit waits for
// it before it kills it.
TEST_F(TrayQuit, AStartDuringTheQuitRunsOnceTheQuitHasEnded) {
  if (!enter(testing::status_notifier_watcher_spec(), testing::Network::Own)) return;
  auto server = testing::start_tracked_server(*home, "w1", "local");
  const fs::path asked = home->dir() / "shutdown-asked";
  const std::string api =
      "import http.server, json, sys\n"
      "class H(http.server.BaseHTTPRequestHandler):\n"
      "  def answer(self):\n"
      "    if self.path == '/api/shutdown': open(sys.argv[2], 'w').close()\n"
      "    body = json.dumps({'status': 'ok', 'pid': int(sys.argv[1])}).encode()\n"
      "    self.send_response(200); self.send_header('Content-Length', str(len(body))); self.end_headers()\n"
      "    self.wfile.write(body)\n"
      "  do_GET = do_POST = answer\n"
      "  def log_message(self, *a): pass\n"
      "http.server.HTTPServer(('127.0.0.1', 18900), H).serve_forever()\n";
  auto http = platform::spawn(platform::Command{
      .program = "/usr/bin/python3", .args = {"-c", api, std::to_string(server.pid()), asked.string()}});
  ASSERT_TRUE(http) << http.error();
  auto program = testing::start_program(*home, "tallowick-desktop", {}, bus_env());
  ASSERT_NO_FATAL_FAILURE(find_item());
  click("退出\uFF08Quit\uFF09");
  ASSERT_TRUE(eventually([&] { return fs::exists(asked); }, std::chrono::seconds(30))) << "the quit asked nothing";

  auto later = testing::start_program(*home, "tallowick-desktop", {}, bus_env());
  const auto quit = testing::ended_within(program, std::chrono::seconds(60));
  ASSERT_TRUE(quit) << "the quit did not end the program";
  EXPECT_EQ(exit_status_text(*quit), "exit code: 0");
  EXPECT_FALSE(platform::pid_is_alive(server.pid()));
  EXPECT_TRUE(eventually([&] { return testing::instance_socket_answers(*home); }, std::chrono::seconds(60)))
      << testing::read_text(home->stderr_file());
  const auto after = later.try_wait();
  EXPECT_TRUE(after && !after->has_value()) << "the start made during the quit ended\n"
                                            << testing::read_text(home->stderr_file());
  (void)later.kill();
  (void)later.wait();
  (void)http->kill();
  (void)http->wait();
}

// Where the desktop shows no tray (no StatusNotifierWatcher, no tray to
// embed the status icon), nothing could bring a hidden window back: closing
// the window is the tray's quit, and so is Ctrl+Q. A server that will not stop
// brings the window back with the message; once it has gone, the quit ends
// the program.
TEST_F(TrayQuit, WithoutATrayClosingTheWindowOrCtrlQQuits) {
  if (!enter()) return;
  auto respawner = start_server_that_comes_back();

  testing::WebDriver page(*home, {});
  record_events(page);
  testing::XClient x(display_name);
  std::optional<unsigned long> window;
  ASSERT_TRUE(eventually([&] { return (window = x.find_window("Tallowick")).has_value(); }));
  x.close_window(*window);
  ASSERT_TRUE(eventually([&] { return page.run("return window.__seen.length;") == 2; }, std::chrono::seconds(60)));
  EXPECT_EQ(page.run("return window.__seen[1][0];"), "quit_failed");
  EXPECT_TRUE(x.find_window("Tallowick").has_value()) << "the window stays hidden after a failed quit";

  (void)respawner.kill();
  (void)respawner.wait();
  for (const auto pid : testing::descendants(platform::current_pid())) {
    if (platform::process_exe_name(pid) == "tallowick-server") (void)platform::kill_pid(pid);
  }
  auto ours = testing::start_tracked_server(*home, "w1", "local");
  const std::uint32_t program_pid = [&] {
    for (const auto pid : testing::descendants(platform::current_pid()))
      if (platform::process_exe_name(pid) == "tallowick-desktop-test") return pid;
    return 0u;
  }();
  ASSERT_NE(program_pid, 0u);
  x.press_control(*window, 'q');
  EXPECT_TRUE(eventually([&] { return !platform::pid_is_alive(program_pid); }, std::chrono::seconds(60)))
      << "Ctrl+Q left the program running";
  EXPECT_FALSE(platform::pid_is_alive(ours.pid()));
  EXPECT_FALSE(fs::exists(home->data_root() / "run" / "tallowick-w1.pid"));
}

// The indicator library can take the watcher's answer before it has its own
// bus connection and then never registers (about one start in twelve here,
// still one in forty or so with the connection made first). Start after
// start, the item registers, made anew where it did not in time. A start on
// a loaded machine can take a while.
TEST_F(Tray, TheItemRegistersAtEveryStart) {
  if (!enter()) return;
  auto registrations = [&] {
    const auto calls = watcher->calls();
    return std::count_if(calls.begin(), calls.end(),
                         [](const auto& c) { return c.method == "RegisterStatusNotifierItem"; });
  };
  for (int start = 1; start <= 25; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    const auto before = registrations();
    const auto err_before = testing::read_text(home->stderr_file()).size();
    auto program = testing::start_program(*home, "tallowick-desktop", {}, bus_env());
    EXPECT_TRUE(eventually([&] { return registrations() > before; }, std::chrono::seconds(60)))
        << "the item never registered; the program said:\n"
        << testing::read_text(home->stderr_file()).substr(err_before);
    // The orderly exit, which ends the webview's processes too.
    ::kill(static_cast<pid_t>(program.pid()), SIGTERM);
    (void)program.wait();
  }
}

// An item that has not registered a few seconds after the start is made
// anew; here the tray refuses the first registration.
TEST_F(Tray, AnItemThatDidNotRegisterIsMadeAnew) {
  auto tray = testing::status_notifier_watcher_spec();
  tray.refused["RegisterStatusNotifierItem"] = 1;
  if (!enter(std::move(tray))) return;
  auto program = testing::start_program(*home, "tallowick-desktop", {}, bus_env());
  ASSERT_TRUE(watcher->wait_for_calls(2)) << "the item was not made anew; the program said:\n"
                                          << testing::read_text(home->stderr_file());
  EXPECT_EQ(watcher->calls()[1].method, "RegisterStatusNotifierItem");
  ASSERT_NO_FATAL_FAILURE(find_item());
  EXPECT_EQ(menu_labels(), std::vector<std::string>(std::begin(kItems), std::end(kItems)));
  ::kill(static_cast<pid_t>(program.pid()), SIGTERM);
  (void)program.wait();
}

// The icon's file in the runtime folder is written anew whatever stands in
// its place: a FIFO there never holds up the start, and a link there is
// replaced rather than followed out of the folder.
TEST_F(Tray, TheIconIsWrittenAnewOverWhatStandsInItsPlace) {
  if (!enter()) return;
  const fs::path icon = home->runtime_dir() / "com.tallowick.dunmarrow-tray" / "com.tallowick.dunmarrow.png";
  const fs::path outside = home->dir() / "outside.txt";
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(icon.c_str(), 0600), 0); }},
      {"a link leading out", [&] { fs::create_symlink(outside, icon); }},
  };
  for (const auto& [what, plant] : cases) {
    SCOPED_TRACE(what);
    testing::write_text(outside, "the user's own");
    fs::create_directories(icon.parent_path());
    fs::remove(icon);
    plant();
    const auto before = watcher->calls().size();
    auto program = testing::start_program(*home, "tallowick-desktop", {}, bus_env());
    EXPECT_TRUE(eventually([&] { return watcher->calls().size() > before; }, std::chrono::seconds(60)))
        << "the item never registered; the program said:\n"
        << testing::read_text(home->stderr_file());
    ::kill(static_cast<pid_t>(program.pid()), SIGTERM);
    (void)testing::ended_within(program);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(icon)));
    EXPECT_EQ(testing::read_text(outside), "the user's own");
  }
}

}  // namespace
}  // namespace tallowick
