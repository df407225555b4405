// The real program under a private Xvfb: driven through WebKitWebDriver, and
// started, killed and started again as a user would.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <regex>

#include "core/exit_status.h"
#include "core/json.h"
#include "platform/process_info.h"
#include "python_env/venv.h"
#include "testing/desktop.h"
#include "testing/loopback_http_server.h"
#include "testing/pid_namespace.h"
#include "testing/session_bus.h"
#include "testing/webdriver.h"
#include "testing/x_client.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::DesktopHome;
using testing::eventually;
using testing::WebDriver;
using testing::XvfbDisplay;

int connect_unix(const fs::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Drags what the helper drag source offers (its arguments) onto the middle of
// the program's window, as a hand does: towards the drop point, then a little
// to and fro there until the window accepts it, and lets go. True once the
// window has accepted the drag and the drop is over.
bool drag_onto_window(const XvfbDisplay& display, const DesktopHome& home, std::vector<std::string> source_args) {
  testing::XClient x(display.name());
  platform::Command source_cmd{.program = testing::build_dir() / "tallowick-test-drag-source",
                               .args = std::move(source_args),
                               .env = home.environment()};
  source_cmd.out = platform::Stdio::pipe();
  auto source = platform::spawn(source_cmd);
  if (!source) throw std::runtime_error(source.error());
  auto said_by_source = source->take_stdout();
  std::string said;
  auto source_said = [&](const std::string& word) {
    char c = 0;
    while (said_by_source->wait_readable(std::chrono::milliseconds(0)).value_or(false) &&
           said_by_source->read_some(&c, 1).value_or(0) == 1) {
      said += c;
    }
    return said.find(word) != std::string::npos;
  };
  std::optional<unsigned long> source_window;
  std::optional<unsigned long> main_window;
  bool dropped = eventually([&] {
    return (source_window = x.find_window("drag source")).has_value() &&
           (main_window = x.find_window("Tallowick")).has_value();
  });
  if (dropped) {
    const auto [sx, sy] = x.window_origin(*source_window);
    const auto [mx, my] = x.window_origin(*main_window);
    x.move_pointer(sx + 50, sy + 50);
    x.press_button(true);
    int step = 0;
    dropped = eventually([&] {
      const int t = std::min(++step, 20);
      x.move_pointer(sx + 50 + (mx + 550 - sx - 50) * t / 20 + step % 2, sy + 50 + (my + 380 - sy - 50) * t / 20);
      return source_said("accepted");
    });
    x.press_button(false);
    dropped = dropped && eventually([&] { return source_said("ended"); });
  }
  (void)source->kill();
  (void)source->wait();
  return dropped;
}

TEST(DesktopWindow, ThePageReachesTheProgramThroughTheBridge) {
  XvfbDisplay display;
  DesktopHome home(display);
  // A tray to come back from, so that closing the window hides it.
  testing::PrivateSessionBus bus;
  testing::FakeBusService tray(bus, testing::status_notifier_watcher_spec());
  // A workspace that is not current: no first run (the wizard can only come
  // from the launch mode) and no server started at launch.
  const auto made = testing::run_tool({(testing::build_dir() / "tallowick-invoke").string(), "create_workspace",
                                       R"({"id":"default","name":"默认工作区","setCurrent":false})"},
                                      {{"HOME", home.dir().path().string()}, {"TALLOWICK_ROOT", std::nullopt}});
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  WebDriver driver(home, {"--first-run"}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});

  ASSERT_TRUE(eventually([&] { return driver.run("return document.getElementById('boot') === null;") == true; }))
      << "the splash stays";

  const Json info = driver.invoke("get_platform_info");
  ASSERT_EQ(info["ok"], true) << to_json_text(info);
  EXPECT_EQ(info["value"]["tallowickRootDir"], home.data_root().string());

  const Json unknown = driver.invoke("no_such_command");
  EXPECT_EQ(unknown["ok"], false);
  EXPECT_EQ(unknown["error"], "Command no_such_command not found");
  EXPECT_EQ(driver.invoke("Get_platform_info")["error"], "Command Get_platform_info not found");

  // A channel made by the page carries the program's messages in order.
  const Json echoed = driver.run_async(
      "const done = arguments[0]; const got = [];"
      "const channel = new window.__TALLOWICK__.Channel(m => got.push(m));"
      "window.__TALLOWICK__.invoke('test_channel_echo', {onEvent: channel, messages: ['一', 'two', '3']})"
      ".then(sent => { const check = () => got.length >= sent ? done({sent, got}) : setTimeout(check, 10); check(); },"
      "      e => done({error: e}));",
      Json::array());
  EXPECT_EQ(to_json_text(echoed), R"({"sent":3,"got":["一","two","3"]})");
  EXPECT_EQ(driver.invoke("test_channel_echo", {{"onEvent", "nope"}, {"messages", Json::array()}})["error"]
                .get<std::string>()
                .rfind("invalid args `onEvent` for command `test_channel_echo`: ", 0),
            0u);

  // Sent by the setup step while the page was still loading: the wizard shows.
  EXPECT_TRUE(eventually([&] { return driver.run("return document.getElementById('wizard') !== null;") == true; }));
  EXPECT_EQ(driver.invoke("plugin:app|version")["value"], "1.27.5");

  // The window as it starts, kept for CI.
  ASSERT_TRUE(driver.save_screenshot("window"));

  // The page's security policy holds in the window's first page: a frame
  // from elsewhere is refused before it is asked for.
  EXPECT_EQ(driver.run_async("const done = arguments[0]; const frame = document.createElement('iframe');"
                             "document.addEventListener('securitypolicyviolation', e => { frame.remove();"
                             " done(e.violatedDirective); }, {once: true});"
                             "frame.src = 'https://example.invalid/'; document.body.appendChild(frame);",
                             Json::array()),
            "frame-src");
  // A reload of the page brings it back whole. The page that goes keeps
  // closing channels while the next one loads (its fetches ending): those are
  // its own, never the next page's channels of the same numbers. When the
  // next page begins to load varies: a few reloads.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    driver.run(
        "window.beforeReload = true; const next = new window.__TALLOWICK__.Channel().id + 1;"
        "sessionStorage.setItem('closedFrom', next); location.reload();"
        "const closing = () => { const c = new window.__TALLOWICK__.Channel(); c.close();"
        " sessionStorage.setItem('closedTo', c.id); setTimeout(closing, 0); };"
        "closing();");
    ASSERT_TRUE(eventually([&] {
      return driver.run("return window.beforeReload === undefined && document.getElementById('boot') === null &&"
                        " document.getElementById('root').childElementCount > 0;") == true;
    })) << "the reloaded page shows again";
    EXPECT_EQ(driver.invoke("plugin:app|version")["value"], "1.27.5");
    const Json refused = driver.run_async(
        "const done = arguments[0]; const from = Number(sessionStorage.getItem('closedFrom'));"
        "const to = Number(sessionStorage.getItem('closedTo')); const T = window.__TALLOWICK__; const refused = [];"
        "while (new T.Channel().id + 1 < from) {}"
        "const next = () => { const c = new T.Channel(); if (c.id > to) return done({from, to, refused});"
        " T.invoke('test_channel_echo', {onEvent: c, messages: ['x']})"
        "  .then(sent => { if (sent !== 1) refused.push(c.id); c.close(); next(); }, e => done({error: e})); };"
        "next();",
        Json::array());
    ASSERT_TRUE(refused.contains("refused")) << to_json_text(refused);
    EXPECT_EQ(refused["refused"], Json::array()) << to_json_text(refused);
  }
  // An answer that comes while the page is replaced reaches the page that
  // asked or, kept, the page after it: never neither, never both. It can come
  // before the next page is committed, after it, or between the two sides'
  // knowing of it: a range of waits.
  for (const int wait : {0, 1, 2, 4, 7, 10, 15, 20, 30, 45, 70, 100}) {
    SCOPED_TRACE(wait);
    driver.run("sessionStorage.removeItem('took'); window.beforeReload = true;"
               "window.__TALLOWICK__.invoke('test_answer_after', {ms: " +
               std::to_string(wait) +
               "}).then(v => sessionStorage.setItem('took', String(v)));"
               "location.reload();");
    ASSERT_TRUE(eventually([&] {
      return driver.run("return window.beforeReload === undefined && document.readyState === 'complete';") == true;
    })) << "the reloaded page shows again";
    Json kept;
    ASSERT_TRUE(eventually([&] {
      kept = driver.invoke("plugin:webview|earlier_calls", {{"commands", Json::array({"test_answer_after"})}});
      return kept["ok"] == true && kept["value"]["running"].empty();
    })) << to_json_text(kept);
    const Json took = driver.run("return sessionStorage.getItem('took');");
    const Json& answered = kept["value"]["answered"];
    if (took.is_null()) {
      ASSERT_EQ(answered.size(), 1u) << "the answer was lost";
      EXPECT_EQ(to_json_text(answered[0]["answer"]), R"({"ok":true,"value":)" + std::to_string(wait) + "}");
    } else {
      EXPECT_EQ(took, std::to_string(wait));
      EXPECT_EQ(answered, Json::array()) << "the answer was taken twice";
    }
  }

  // The framework's operations follow the capability of the window's label.
  EXPECT_EQ(driver.invoke("plugin:window|hide", {{"label", "main"}})["error"],
            "plugin:window|hide not allowed on window 'main'");
  const Json size = driver.invoke("plugin:window|inner_size")["value"];
  EXPECT_EQ(size["width"], 1100);
  EXPECT_EQ(size["height"], 760);
  // Never smaller than 800 × 600.
  ASSERT_EQ(driver.invoke("plugin:window|set_size", {{"width", 400}, {"height", 300}})["ok"], true);
  EXPECT_TRUE(eventually([&] {
    const Json now = driver.invoke("plugin:window|inner_size")["value"];
    return now["width"] == 800 && now["height"] == 600;
  })) << to_json_text(driver.invoke("plugin:window|inner_size"));

  // Local files show through the asset protocol, whatever their path.
  const fs::path picture = home.dir() / "图片 dir" / "logo #1.png";
  fs::create_directories(picture.parent_path());
  fs::copy_file(testing::source_dir() / "resources" / "icons" / "icon.png", picture);
  const std::string show =
      "const [path, done] = arguments; const img = new Image();"
      "img.onload = () => done(img.naturalWidth); img.onerror = () => done(-1);"
      "img.src = window.__TALLOWICK__.convertFileSrc(path);";
  EXPECT_EQ(driver.run_async(show, Json::array({picture.string()})), 256);
  EXPECT_EQ(driver.run_async(show, Json::array({(home.dir() / "missing.png").string()})), -1);
  // Special files are refused, never read: a FIFO nobody writes to, and a
  // device without end.
  const fs::path fifo = home.dir() / "fifo.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(driver.run_async(show, Json::array({fifo.string()})), -1);
  EXPECT_EQ(driver.run_async(show, Json::array({"/dev/zero"})), -1);
  EXPECT_EQ(driver.invoke("plugin:app|version")["value"], "1.27.5") << "the window still answers";

  // What another program drops on the window reaches the page as the
  // framework's drop event, local files only, and the interface stays where
  // it is: a file manager's file, a browser's link elsewhere (no event) and
  // its link to a file.
  ASSERT_EQ(driver.run_async("const done = arguments[0]; window.drops = [];"
                             "window.__TALLOWICK__.listen('tallowick://drag-drop', p => window.drops.push(p))"
                             ".then(() => done(true), e => done(String(e)));",
                             Json::array()),
            true);
  const fs::path linked = home.dir() / "linked.png";
  fs::copy_file(picture, linked);
  struct Drop {
    std::vector<std::string> source_args;
    Json paths;  // null: no event
  };
  const Drop drops[] = {
      {{picture.string()}, Json::array({picture.string()})},
      {{"--as", "_NETSCAPE_URL", "https://example.invalid/\nA page"}, Json()},
      {{"--as", "_NETSCAPE_URL", "file://" + linked.string() + "\nA picture"}, Json::array({linked.string()})},
  };
  Json expected = Json::array();
  for (const auto& d : drops) {
    SCOPED_TRACE(d.source_args.back());
    if (!d.paths.is_null()) expected.push_back(d.paths);
    EXPECT_TRUE(drag_onto_window(display, home, d.source_args));
    EXPECT_TRUE(eventually([&] { return driver.run("return window.drops.length;") == expected.size(); }));
    EXPECT_EQ(driver.run("return location.href;"), "tallowick://localhost/index.html");
  }
  const Json seen = driver.run("return window.drops;");
  ASSERT_EQ(seen.size(), expected.size()) << to_json_text(seen);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i]["paths"], expected[i]) << to_json_text(seen);
    EXPECT_TRUE(seen[i]["position"]["x"].is_number()) << to_json_text(seen);
  }

  // Closing hides the window; a second start brings it back and ends with 0,
  // whatever its arguments.
  ASSERT_TRUE(tray.wait_for_calls(1)) << "the tray icon never registered";
  ASSERT_EQ(driver.invoke("plugin:window|close")["ok"], true);
  ASSERT_TRUE(eventually([&] { return driver.invoke("plugin:window|is_visible")["value"] == false; }));
  // A start whose message comes slowly: the window answers meanwhile, and
  // the message still counts once it is whole.
  {
    const int slow = connect_unix(home.socket_path());
    ASSERT_GE(slow, 0);
    const std::string message = R"({"args":["tallowick-desktop"],"cwd":"/"})";
    ASSERT_EQ(::write(slow, message.data(), 8), 8);
    EXPECT_EQ(driver.invoke("plugin:window|is_visible")["value"], false);
    ASSERT_EQ(::write(slow, message.data() + 8, message.size() - 8), static_cast<ssize_t>(message.size() - 8));
    ::shutdown(slow, SHUT_WR);
    char reply[8] = {};
    EXPECT_EQ(::read(slow, reply, sizeof reply), 3);
    ::close(slow);
    EXPECT_TRUE(eventually([&] { return driver.invoke("plugin:window|is_visible")["value"] == true; }));
    ASSERT_EQ(driver.invoke("plugin:window|close")["ok"], true);
    ASSERT_TRUE(eventually([&] { return driver.invoke("plugin:window|is_visible")["value"] == false; }));
  }
  auto second = testing::start_program(home, "tallowick-desktop-test", {"--clean-env", "venv"});
  const auto status = testing::ended_within(second);
  ASSERT_TRUE(status) << "a second start runs beside the first\n" << testing::read_text(home.stderr_file());
  EXPECT_TRUE(status->success()) << exit_status_text(*status);
  EXPECT_TRUE(eventually([&] { return driver.invoke("plugin:window|is_visible")["value"] == true; }));
  EXPECT_FALSE(fs::exists(home.data_root() / "venv"));

  // A page of any other origin gets no bridge, and a forged message nothing:
  // the workspace it asks for is never made.
  ASSERT_TRUE(driver.navigate("about:blank"));
  EXPECT_EQ(driver.run("return typeof window.__TALLOWICK__;"), "undefined");
  driver.run("window.webkit.messageHandlers.tallowick.postMessage(JSON.stringify({token: 'guess', kind: 'invoke', "
             "id: 1, cmd: 'create_workspace', payload: {id: 'forged', name: 'forged', setCurrent: false}})); return null;");
  ASSERT_TRUE(driver.navigate("tallowick://localhost/index.html"));
  ASSERT_TRUE(eventually([&] { return driver.run("return typeof window.__TALLOWICK__;") == "object"; }));
  const Json listed = driver.invoke("list_workspaces");
  ASSERT_EQ(listed["ok"], true) << to_json_text(listed);
  EXPECT_EQ(to_json_text(listed["value"]).find("forged"), std::string::npos) << to_json_text(listed);
}

// At its exit the program ends the servers of its pid files, but not those
// that someone else registered, and sweeps up the rest. The sweep reaches
// every process of the user, so this runs in a PID namespace of its own.
TEST(DesktopProgram, ItsExitStopsTheServersItStarted) {
  if (!testing::run_in_own_pid_namespace()) return;
  XvfbDisplay display;
  DesktopHome home(display);
  auto ours = testing::start_tracked_server(home, "w1", "local");
  auto external = testing::start_tracked_server(home, "w2", "external", "/bin/sleep");
  const fs::path run = home.data_root() / "run";

  {
    WebDriver driver(home, {});
    ASSERT_TRUE(eventually([&] { return driver.run("return document.getElementById('boot') === null;") == true; }));
    driver.run("window.__TALLOWICK__.invoke('plugin:process|exit', {code: 0}); return null;");
    EXPECT_TRUE(eventually([&] { return !platform::pid_is_alive(ours.pid()); })) << "the server lives on";
  }
  EXPECT_FALSE(fs::exists(run / "tallowick-w1.pid"));
  EXPECT_TRUE(platform::pid_is_alive(external.pid()));
  EXPECT_TRUE(fs::exists(run / "tallowick-w2.pid"));
  (void)external.kill();
  (void)external.wait();
}

// Logging out or shutting down sends one of these signals: each ends the
// program as its own exit does, with exit code 0 and its exit handler.
TEST(DesktopProgram, ASignalToEndIsTheOrderlyExit) {
  if (!testing::run_in_own_pid_namespace()) return;
  XvfbDisplay display;
  testing::XClient x(display.name());
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(::strsignal(signal));
    DesktopHome home(display);
    auto server = testing::start_tracked_server(home);
    const fs::path pid_file = home.data_root() / "run" / "tallowick-w1.pid";

    auto program = testing::start_program(home, "tallowick-desktop");
    // Its window shows once the event loop runs.
    ASSERT_TRUE(eventually([&] { return x.find_window("Tallowick").has_value(); }));
    ASSERT_EQ(::kill(static_cast<pid_t>(program.pid()), signal), 0);
    auto status = program.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << exit_status_text(*status);
    EXPECT_FALSE(platform::pid_is_alive(server.pid())) << "the exit handler did not stop the server";
    EXPECT_FALSE(fs::exists(pid_file));
    (void)server.kill();
    (void)server.wait();
    EXPECT_FALSE(x.find_window("Tallowick").has_value());
  }
}

// A signal to end while the page has the program make the Python environment
// ends the environment's Python with the program, rather than leave it writing
// the folder with nothing to wait for it; the folder keeps the mark of a
// creation cut short, for the next creation to complete.
TEST(DesktopProgram, ASignalToEndEndsTheWorkInThePythonEnvironment) {
  const auto display = testing::display_in_own_pid_namespace();
  if (!display) return;
  DesktopHome home(*display);
  const fs::path venv = home.dir() / "venv";
  WebDriver driver(home, {});
  driver.run("window.__TALLOWICK__.invoke('create_venv', {pythonCommand: [], venvDir: arguments[0]}); return true;",
             Json::array({venv.string()}));
  std::uint32_t program = 0;
  for (const auto pid : testing::descendants(platform::current_pid()))
    if (platform::process_exe_name(pid) == "tallowick-desktop-test") program = pid;
  ASSERT_NE(program, 0u);
  // Python's venv, the ensurepip it runs and the pip that this one runs (a
  // loaded machine can take a while to come to pip).
  std::vector<std::uint32_t> pythons;
  ASSERT_TRUE(eventually(
      [&] {
        pythons.clear();
        for (const auto pid : testing::descendants(program))
          if (platform::process_exe_name(pid).value_or("").starts_with("python")) pythons.push_back(pid);
        return pythons.size() >= 3;
      },
      std::chrono::seconds(120)))
      << "venv never ran its pip";
  ASSERT_EQ(::kill(static_cast<pid_t>(program), SIGTERM), 0);
  ASSERT_TRUE(eventually([&] { return !platform::pid_is_alive(program); })) << "the signal left the program running";
  for (const auto python : pythons) EXPECT_FALSE(platform::pid_is_alive(python)) << "Python " << python << " ran on";
  EXPECT_TRUE(fs::exists(venv / kVenvCreatingMarker));
}

// The end of the desktop session can take the display away before any signal
// comes (the X server ends first, which cuts every client off): the program then ends as its own exit
// does, the servers it started stopped with it, and leaves no crash behind.
TEST(DesktopProgram, LosingItsDisplayIsTheOrderlyExit) {
  if (!testing::run_in_own_pid_namespace()) return;
  XvfbDisplay display;
  DesktopHome home(display);
  auto server = testing::start_tracked_server(home);
  const fs::path pid_file = home.data_root() / "run" / "tallowick-w1.pid";
  auto program = testing::start_program(home, "tallowick-desktop");
  testing::XClient x(display.name());
  std::optional<unsigned long> window;
  ASSERT_TRUE(eventually([&] { return (window = x.find_window("Tallowick")).has_value(); }));
  x.cut_off_owner(*window);
  const auto status = testing::ended_within(program);
  ASSERT_TRUE(status) << "the program outlived its display";
  EXPECT_EQ(exit_status_text(*status), "exit code: 0") << testing::read_text(home.stderr_file());
  EXPECT_FALSE(platform::pid_is_alive(server.pid())) << "the server outlived the program";
  EXPECT_FALSE(fs::exists(pid_file));
  EXPECT_FALSE(fs::exists(home.data_root() / "logs" / "crash.log"))
      << testing::read_text(home.data_root() / "logs" / "crash.log");
  (void)server.kill();
  (void)server.wait();
}

// Started with its standard streams closed (by a launcher, or `prog >&- 2>&-`)
// it runs as usual: its setup runs and a signal ends it in order. The
// display's connection took the number of standard error, and the first
// line written there left the program waiting on the display for good.
TEST(DesktopProgram, RunsWithItsStandardStreamsClosed) {
  if (!testing::run_in_own_pid_namespace()) return;
  XvfbDisplay display;
  testing::XClient x(display.name());
  DesktopHome home(display);
  auto server = testing::start_tracked_server(home);
  // An older state.json: its migration writes a line to standard error.
  testing::write_text(home.data_root() / "state.json",
                      R"({"configVersion": 0, "currentWorkspaceId": "w1", "workspaces": [{"id": "w1", "name": "W1"}]})");
  platform::Command cmd{.program = "/bin/sh",
                        .args = {"-c", "exec \"$0\" <&- >&- 2>&-", (testing::build_dir() / "tallowick-desktop").string()},
                        .env = home.environment()};
  auto program = platform::spawn(cmd);
  ASSERT_TRUE(program) << program.error();
  ASSERT_TRUE(eventually([&] { return fs::exists(home.data_root() / "logs" / "autostart.log"); }))
      << "the setup never ran";
  ASSERT_TRUE(eventually([&] { return x.find_window("Tallowick").has_value(); }));
  ASSERT_EQ(::kill(static_cast<pid_t>(program->pid()), SIGTERM), 0);
  const auto status = testing::ended_within(*program);
  ASSERT_TRUE(status) << "the signal left the program waiting";
  EXPECT_EQ(exit_status_text(*status), "exit code: 0");
  EXPECT_FALSE(platform::pid_is_alive(server.pid())) << "the exit handler did not stop the server";
  (void)server.kill();
  (void)server.wait();
}

// A base folder variable that names a file (or is relative, which the base
// directory rules say to ignore) is dropped with a warning, and the window's
// page runs: with a file there the web view's processes could not start and
// the program ended by a trap.
TEST(DesktopProgram, BaseFoldersThatNameNoFolderAreIgnored) {
  XvfbDisplay display;
  DesktopHome home(display);
  testing::write_text(home.dir() / "file", "");
  const std::string file = (home.dir() / "file").string();
  auto program = testing::start_program(
      home, "tallowick-desktop", {},
      {{"XDG_CACHE_HOME", file}, {"XDG_DATA_HOME", file + "/share"}, {"XDG_CONFIG_HOME", "config"}});
  EXPECT_TRUE(eventually([&] { return fs::exists(home.data_root() / "logs" / "frontend.log"); }))
      << testing::read_text(home.stderr_file());
  EXPECT_FALSE(program.try_wait()->has_value()) << testing::read_text(home.stderr_file());
  const std::string err = testing::read_text(home.stderr_file());
  for (const std::string& dropped : {"XDG_CACHE_HOME=" + file, "XDG_DATA_HOME=" + file + "/share",
                                    std::string("XDG_CONFIG_HOME=config")}) {
    EXPECT_NE(err.find("warning: " + dropped + " is ignored: it names no folder\n"), std::string::npos) << err;
  }
  (void)program.kill();
  (void)program.wait();
}

// A failed setup shows the crash box and waits for it; a signal to end meanwhile
// closes it and ends the program as its own exit does, with exit code 0 and
// its exit handler.
TEST(DesktopProgram, ASignalToEndIsTheOrderlyExitWhileTheCrashBoxIsUp) {
  if (!testing::run_in_own_pid_namespace()) return;
  XvfbDisplay display;
  testing::XClient x(display.name());
  DesktopHome home(display);
  testing::PrivateSessionBus bus;
  testing::FakeBusService tray(bus, testing::status_notifier_watcher_spec());
  // The tray cannot be built: a file stands where its icon's folder goes.
  testing::write_text(home.runtime_dir() / "com.tallowick.dunmarrow-tray", "");
  auto server = testing::start_tracked_server(home);
  const fs::path pid_file = home.data_root() / "run" / "tallowick-w1.pid";

  auto program = testing::start_program(home, "tallowick-desktop", {}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  ASSERT_TRUE(eventually([&] { return x.find_window("Tallowick \u2013 Crash").has_value(); }));
  ASSERT_EQ(::kill(static_cast<pid_t>(program.pid()), SIGTERM), 0);
  const auto status = testing::ended_within(program);
  ASSERT_TRUE(status) << "the signal left the program waiting for its crash box";
  EXPECT_EQ(exit_status_text(*status), "exit code: 0");
  EXPECT_FALSE(platform::pid_is_alive(server.pid())) << "the exit handler did not stop the server";
  EXPECT_NE(testing::read_text(home.data_root() / "logs" / "crash.log").find("Setup failed: "), std::string::npos);
  (void)server.kill();
  (void)server.wait();
}

// A crash by a fatal signal (in a library such as the webview's allocator,
// which ends the process by SIGTRAP) leaves one entry in the crash log; the
// program still ends by the signal.
TEST(DesktopProgram, AFatalSignalLeavesAnEntryInTheCrashLog) {
  XvfbDisplay display;
  testing::XClient x(display.name());
  const struct {
    int signal;
    const char* message;
  } cases[] = {{SIGSEGV, "fatal signal SIGSEGV (invalid memory reference)"},
               {SIGABRT, "fatal signal SIGABRT (aborted)"},
               {SIGTRAP, "fatal signal SIGTRAP (trap)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    DesktopHome home(display);
    auto program = testing::start_program(home, "tallowick-desktop");
    ASSERT_TRUE(eventually([&] { return testing::instance_socket_answers(home); }));
    ASSERT_EQ(::kill(static_cast<pid_t>(program.pid()), c.signal), 0);
    auto status = program.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(exit_status_text(*status), "signal: " + std::to_string(c.signal));
    const std::string log = testing::read_text(home.data_root() / "logs" / "crash.log");
    const std::string head = log.substr(0, log.find('\n') + 1);
    EXPECT_TRUE(std::regex_match(head, std::regex(R"(\[\d+\] exe=\S+ cwd=\S+ home=\S+\n)"))) << log;
    EXPECT_EQ(log.substr(head.size()), std::string(c.message) + "\n---\n");
  }
}

// A fatal error in a callback on the main thread is recorded (once on
// standard error, in the crash log, with the crash box) and ends the program.
TEST(DesktopProgram, AFatalErrorOnTheMainThreadIsRecordedAndEndsTheProgram) {
  XvfbDisplay display;
  DesktopHome home(display);
  auto program = testing::start_program(home, "tallowick-desktop-test", {}, {{"TALLOWICK_TEST_PANIC_ON_MAIN", "1"}});
  testing::XClient x(display.name());
  std::optional<unsigned long> box;
  ASSERT_TRUE(eventually([&] { return (box = x.find_window("Tallowick \u2013 Crash")).has_value(); }));
  x.close_window(*box);
  const auto status = testing::ended_within(program);
  ASSERT_TRUE(status) << "the program runs on after a fatal error on its main thread";
  EXPECT_EQ(exit_status_text(*status), "exit code: 101");

  const std::string err = testing::read_text(home.stderr_file());
  const auto line = err.find("PANIC: panicked at ");
  EXPECT_NE(line, std::string::npos) << err;
  EXPECT_EQ(err.find("PANIC: ", line + 1), std::string::npos) << err;
  EXPECT_NE(testing::read_text(home.data_root() / "logs" / "crash.log")
                .find("\na fatal error on the main thread, as the test asked\n---\n"),
            std::string::npos);
}

TEST(DesktopProgram, AStartAfterTheFirstWasKilledRunsNormally) {
  XvfbDisplay display;
  DesktopHome home(display);
  auto first = testing::start_program(home, "tallowick-desktop");
  ASSERT_TRUE(eventually([&] { return testing::instance_socket_answers(home); }));
  ASSERT_TRUE(first.kill());
  ASSERT_TRUE(first.wait());
  EXPECT_TRUE(fs::exists(home.socket_path())) << "the killed instance leaves its socket";

  auto next = testing::start_program(home, "tallowick-desktop");
  ASSERT_TRUE(eventually([&] { return testing::instance_socket_answers(home); }));
  // It is the running instance now: a further start hands over to it.
  auto third = testing::start_program(home, "tallowick-desktop");
  const auto status = testing::ended_within(third);
  const auto next_status = next.try_wait().value_or(std::nullopt);
  (void)next.kill();
  (void)next.wait();
  const std::string err = testing::read_text(home.stderr_file());
  EXPECT_FALSE(next_status) << "the second start ended, " << exit_status_text(*next_status) << "\n" << err;
  ASSERT_TRUE(status) << "the third start runs beside the second\n" << err;
  EXPECT_TRUE(status->success()) << exit_status_text(*status) << "\n" << err;
}

// A start made while the running program hangs (here stopped by a signal)
// says so in a box that names it, rather than end unseen, and ends with
// code 1 once the box is closed. The program then goes on as it was.
TEST(DesktopProgram, AStartWhileTheRunningProgramHangsSaysSo) {
  XvfbDisplay display;
  DesktopHome home(display);
  auto first = testing::start_program(home, "tallowick-desktop");
  ASSERT_TRUE(eventually([&] { return testing::instance_socket_answers(home); }));
  ASSERT_EQ(::kill(static_cast<pid_t>(first.pid()), SIGSTOP), 0);
  auto later = testing::start_program(home, "tallowick-desktop");
  testing::XClient x(display.name());
  std::optional<unsigned long> box;
  const bool shown =
      eventually([&] { return (box = x.find_window("Tallowick \u2013 Not Responding")).has_value(); },
                 std::chrono::seconds(90));
  ::kill(static_cast<pid_t>(first.pid()), SIGCONT);
  ASSERT_TRUE(shown) << "no box\n" << testing::read_text(home.stderr_file());
  x.close_window(*box);
  const auto status = testing::ended_within(later);
  ASSERT_TRUE(status) << "the later start runs on after its box";
  EXPECT_EQ(exit_status_text(*status), "exit code: 1");
  EXPECT_NE(testing::read_text(home.stderr_file())
                .find("single instance: the running instance (PID=" + std::to_string(first.pid()) +
                      ") does not answer on "),
            std::string::npos)
      << testing::read_text(home.stderr_file());
  const auto running = first.try_wait();
  EXPECT_TRUE(running && !running->has_value()) << "the running program ended";
  (void)first.kill();
  (void)first.wait();
}

// The program opens the display without GTK's GL on purpose; WebKit's warning
// that it found GL off is left out of every start, unless the user's own
// GDK_GL turned it off.
TEST(DesktopProgram, WarnsOfGlTurnedOffOnlyWhenTheUserTurnedItOff) {
  constexpr std::string_view kWarning = "Disabled hardware acceleration because GTK failed to initialize GL";
  const struct {
    std::optional<std::string> gdk_gl;
    bool warned;
  } cases[] = {{std::nullopt, false}, {"disable", true}};
  for (const auto& c : cases) {
    XvfbDisplay display;
    DesktopHome home(display);
    auto program = testing::start_program(home, "tallowick-desktop-test", {},
                                          {{"GDK_GL", c.gdk_gl}, {"TALLOWICK_TRACE_FIRST_PAINT", "1"}});
    EXPECT_TRUE(eventually(
        [&] { return testing::read_text(home.stderr_file()).find("first-paint\n") != std::string::npos; }));
    (void)program.kill();
    (void)program.wait();
    const std::string err = testing::read_text(home.stderr_file());
    EXPECT_EQ(err.find(kWarning) != std::string::npos, c.warned) << "GDK_GL=" << c.gdk_gl.value_or("(unset)") << "\n"
                                                                  << err;
  }
}

TEST(DesktopProgram, ItsWebProcessLoadsTheProgramsExtension) {
  XvfbDisplay display;
  DesktopHome home(display);
  auto program = testing::start_program(home, "tallowick-desktop", {}, {});
  const std::string extension = (testing::build_dir() / "web-process" / "libtallowick-web-process.so").string();
  EXPECT_TRUE(eventually([&] {
    for (auto pid : testing::descendants(program.pid())) {
      const std::string maps = testing::read_text("/proc/" + std::to_string(pid) + "/maps");
      if (maps.find(extension) != std::string::npos) return true;
    }
    return false;
  }));
  EXPECT_EQ(testing::read_text(home.stderr_file()).find(extension), std::string::npos);
  (void)program.kill();
  (void)program.wait();
}

TEST(DesktopProgram, WithoutTheSandboxToolItSaysSoAndRunsWithoutIt) {
  XvfbDisplay display;
  DesktopHome home(display);
  auto program = testing::start_program(home, "tallowick-desktop", {}, {{"PATH", (home.dir() / "no-tools").string()}});
  EXPECT_TRUE(eventually([&] { return testing::instance_socket_answers(home); }));
  EXPECT_TRUE(eventually([&] {
    return testing::read_text(home.stderr_file())
               .find("WebKit's process sandbox cannot run on this machine (bubblewrap failed); running without it\n") !=
           std::string::npos;
  }));
  EXPECT_FALSE(program.try_wait()->has_value());
  (void)program.kill();
  (void)program.wait();
}

TEST(DesktopProgram, WithoutADisplayTheBuildFailsWithExitCode1AndACrashLogEntry) {
  testing::TempDir home;
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  const auto run = testing::run_tool({(testing::build_dir() / "tallowick-desktop").string()},
                                     {{"HOME", home.path().string()},
                                      {"XDG_RUNTIME_DIR", (home / "run").string()},
                                      {"TALLOWICK_ROOT", std::nullopt},
                                      {"DISPLAY", std::nullopt},
                                      {"WAYLAND_DISPLAY", std::nullopt}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("error while building the application: cannot open the display\n"), std::string::npos)
      << run.err;
  const std::string log = testing::read_text(home / ".tallowick" / "logs" / "crash.log");
  EXPECT_NE(log.find("\nerror while building the application: cannot open the display\n---\n"), std::string::npos)
      << log;
}

// Started with a loose umask, the program makes nothing that another user
// of the machine may write: its data root holds the workspaces' keys and the
// interpreter it runs.
TEST(DesktopProgram, MakesNothingOthersMayWriteWhateverTheUmask) {
  testing::TempDir home;
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  const mode_t mask = ::umask(0);
  const auto run = testing::run_tool({(testing::build_dir() / "tallowick-desktop").string()},
                                     {{"HOME", home.path().string()},
                                      {"XDG_RUNTIME_DIR", (home / "run").string()},
                                      {"TALLOWICK_ROOT", std::nullopt},
                                      {"DISPLAY", std::nullopt},
                                      {"WAYLAND_DISPLAY", std::nullopt}});
  ::umask(mask);
  ASSERT_TRUE(fs::exists(home / ".tallowick" / "logs" / "crash.log")) << run.err;
  for (const fs::path& made : {home / ".tallowick", home / ".tallowick" / "logs", home / ".tallowick" / "logs" / "crash.log"}) {
    SCOPED_TRACE(made);
    EXPECT_EQ(testing::file_mode(made) & S_IWOTH, 0u);
  }
}

std::map<std::string, std::string> environ_of(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::map<std::string, std::string> env;
  std::string entry;
  while (std::getline(in, entry, '\0')) {
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return env;
}

TEST(DesktopProgram, ChildrenSeeLoopbackExcludedFromProxies) {
  struct Case {
    std::optional<std::string> no_proxy;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "localhost,127.0.0.1"},
      {"", "localhost,127.0.0.1"},
      {"example.com", "example.com,localhost,127.0.0.1"},
      {"localhost", "localhost,localhost,127.0.0.1"},
      {"127.0.0.10", "127.0.0.10"},
  };
  XvfbDisplay display;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.no_proxy.value_or("(unset)"));
    DesktopHome home(display);
    auto program = testing::start_program(home, "tallowick-desktop", {}, {{"NO_PROXY", c.no_proxy}, {"no_proxy", {}}});
    std::map<std::string, std::string> seen;
    // The webview's helper processes are the program's children.
    EXPECT_TRUE(eventually([&] {
      for (auto pid : testing::descendants(program.pid())) {
        auto env = environ_of(pid);
        if (env.count("DISPLAY") && env.count("no_proxy")) {
          seen = env;
          return true;
        }
      }
      return false;
    }));
    EXPECT_EQ(seen["NO_PROXY"], c.expected);
    EXPECT_EQ(seen["no_proxy"], "localhost,127.0.0.1");
    (void)program.kill();
    (void)program.wait();
  }
}

}  // namespace
}  // namespace tallowick

