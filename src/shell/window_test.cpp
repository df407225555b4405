// The real program under a private Xvfb: driven through WebKitWebDriver, and
// started, killed and started again as a user would.
#include <gtest/gtest.h>

#include <fstream>

#include "core/exit_status.h"
#include "core/json.h"
#include "platform/process_info.h"
#include "testing/desktop.h"
#include "testing/loopback_http_server.h"
#include "testing/pid_namespace.h"
#include "testing/webdriver.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::DesktopHome;
using testing::eventually;
using testing::WebDriver;
using testing::XvfbDisplay;

TEST(DesktopWindow, ThePageReachesTheProgramThroughTheBridge) {
  XvfbDisplay display;
  DesktopHome home(display);
  // A workspace that is not current: no first run (the wizard can only come
  // from the launch mode) and no server started at launch.
  const auto made = testing::run_tool({(testing::build_dir() / "tallowick-invoke").string(), "create_workspace",
                                       R"({"id":"default","name":"默认工作区","setCurrent":false})"},
                                      {{"HOME", home.dir().path().string()}, {"TALLOWICK_ROOT", std::nullopt}});
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  WebDriver driver(home, {"--first-run"});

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


  // Closing hides the window; a second start brings it back and ends with 0,
  // whatever its arguments.
  ASSERT_EQ(driver.invoke("plugin:window|close")["ok"], true);
  ASSERT_TRUE(eventually([&] { return driver.invoke("plugin:window|is_visible")["value"] == false; }));
  auto second = testing::start_program(home, "tallowick-desktop-test", {"--clean-env", "venv"});
  auto status = second.wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << exit_status_text(*status);
  EXPECT_TRUE(eventually([&] { return driver.invoke("plugin:window|is_visible")["value"] == true; }));
  EXPECT_FALSE(fs::exists(home.data_root() / "venv"));

  // A page of any other origin gets no bridge, and a forged message nothing.
  ASSERT_TRUE(driver.navigate("about:blank"));
  EXPECT_EQ(driver.run("return typeof window.__TALLOWICK__;"), "undefined");
  EXPECT_EQ(driver.run_async("const done = arguments[0];"
                             "window.webkit.messageHandlers.tallowick.postMessage(JSON.stringify("
                             "{token: 'guess', kind: 'invoke', cmd: 'get_platform_info', payload: {}}))"
                             ".then(v => done('answered: ' + v), e => done('refused'));",
                             Json::array()),
            "refused");
}

// At its exit the program ends the servers of its pid files, but not those
// that someone else registered, and sweeps up the rest. The sweep reaches
// every process of the user, so this runs in a PID namespace of its own.
TEST(DesktopProgram, ItsExitStopsTheServersItStarted) {
  if (!testing::run_in_own_pid_namespace()) return;
  XvfbDisplay display;
  DesktopHome home(display);
  const fs::path server = home.dir() / "tallowick-server";
  fs::copy_file("/bin/sleep", server);
  auto start = [&](const fs::path& program) {
    auto child = platform::spawn(platform::Command{.program = program, .args = {"600"}});
    if (!child) throw std::runtime_error(child.error());
    return std::move(*child);
  };
  auto ours = start(server);
  auto external = start("/bin/sleep");
  const fs::path run = home.data_root() / "run";
  fs::create_directories(run);
  const auto now = std::to_string(std::time(nullptr));
  testing::write_text(run / "tallowick-w1.pid",
                      R"({"pid":)" + std::to_string(ours.pid()) + R"(,"started_by":"local","started_at":)" + now + "}");
  testing::write_text(run / "tallowick-w2.pid", R"({"pid":)" + std::to_string(external.pid()) +
                                                    R"(,"started_by":"external","started_at":)" + now + "}");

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
  auto status = third.wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << exit_status_text(*status);
  auto still = next.try_wait();
  ASSERT_TRUE(still);
  EXPECT_FALSE(still->has_value()) << "the second start ended";
  (void)next.kill();
  (void)next.wait();
}

TEST(DesktopProgram, WithoutTheSandboxToolItSaysSoAndRunsWithoutIt) {
  XvfbDisplay display;
  DesktopHome home(display);
  platform::Command cmd{.program = testing::build_dir() / "tallowick-desktop",
                        .env = home.environment({{"PATH", (home.dir() / "no-tools").string()}})};
  auto log = platform::open_for_append(home.dir() / "stderr.txt");
  ASSERT_TRUE(log);
  cmd.err = platform::Stdio::to_file(std::make_shared<platform::FileHandle>(std::move(*log)));
  auto program = platform::spawn(cmd);
  ASSERT_TRUE(program);
  EXPECT_TRUE(eventually([&] { return testing::instance_socket_answers(home); }));
  EXPECT_TRUE(eventually([&] {
    return testing::read_text(home.dir() / "stderr.txt")
               .find("WebKit's process sandbox cannot run on this machine (bubblewrap failed); running without it\n") !=
           std::string::npos;
  }));
  EXPECT_FALSE(program->try_wait()->has_value());
  (void)program->kill();
  (void)program->wait();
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
