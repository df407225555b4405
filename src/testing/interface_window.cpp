/*
 * Drives one test's own run of the program's window. enter() moves the test into its own PID and
 * network namespaces with an X display, desktop_home() builds the home on that display, and open()
 * or launch() starts the program under a WebDriver that every other helper reaches through page().
 * Most checks poll with eventually() until a time limit, and selectors and texts go to page
 * scripts as arguments.
 */
#include "testing/interface_window.h"

#include "platform/http_client.h"
#include "testing/pid_namespace.h"

namespace tallowick::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An empty answer leaves display_ unset, and display() and desktop_home() read it, so both need
// this to have answered true first.
bool InterfaceWindow::enter() {
  display_ = display_in_own_pid_namespace(Network::Own);
  return display_.has_value();
}

DesktopHome& InterfaceWindow::desktop_home() {
  // Made once and then reused, so every launch within a test shares one home and data root.
  if (!home_) home_.emplace(*display_);
  return *home_;
}

void InterfaceWindow::make_workspaces(const std::vector<std::string>& workspaces) {
  for (const auto& id : workspaces) {
    // Only the first id is made current: for {"b", "c"}, b is made current and c is not.
    const Json args = {{"id", id}, {"name", id}, {"setCurrent", id == workspaces.front()}};
    // The tool runs as a separate process, with HOME set to this run's home and TALLOWICK_ROOT
    // removed from what it inherits from the test.
    const auto made = run_tool({(build_dir() / "tallowick-invoke").string(), "create_workspace", to_json_text(args)},
                               {{"HOME", home().string()}, {"TALLOWICK_ROOT", std::nullopt}});
    // A failed assertion returns only from this method, which is why open() checks
    // HasFatalFailure() after calling it.
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  }
}

void InterfaceWindow::open(const std::vector<std::string>& workspaces, const EnvChanges& env, const fs::path& program) {
  make_workspaces(workspaces);
  if (HasFatalFailure()) return;
  launch({}, env, program);
  if (workspaces.empty()) return;
  // The stop is sent only once the automatic start has finished, waiting up to 90 seconds for it,
  // so that each test begins with the current workspace's server stopped.
  ASSERT_TRUE(eventually([&] { return page().invoke("is_backend_auto_starting")["value"] == false; }, 90s));
  ASSERT_EQ(page().invoke("tallowick_service_stop", {{"workspaceId", workspaces.front()}})["ok"], true);
}

void InterfaceWindow::launch(const std::vector<std::string>& args, const EnvChanges& env, const fs::path& program) {
  // emplace ends any earlier driver before the new one is made.
  driver_.emplace(desktop_home(), args, env, program);
}

std::string InterfaceWindow::shown() { return to_json_text(page().run("return document.body.innerText.slice(0, 800);")); }

bool InterfaceWindow::present(const std::string& css, std::chrono::milliseconds limit) {
  // The selector is passed as a script argument rather than spliced into the script, so quotes
  // inside it need no escaping.
  return eventually([&] { return page().run("return document.querySelector(arguments[0]) !== null;", Json::array({css})) == true; },
                    limit);
}

// The band and the box meet where their rectangles overlap. At the centre of that overlap,
// elementFromPoint answers the topmost element, and when that element lies outside the box, the
// band covers it. For example, a box spanning x 0 to 100 and a band spanning x 50 to 200 overlap
// over 50 to 100 and are tested at x 75.
const char* const InterfaceWindow::kNoticesOver = R"(
  const noticesOver = (css) => {
    const box = document.querySelector(css);
    if (!box) return null;
    const a = box.getBoundingClientRect(), b = document.querySelector('.notices').getBoundingClientRect();
    const left = Math.max(a.left, b.left), right = Math.min(a.right, b.right);
    const top = Math.max(a.top, b.top), bottom = Math.min(a.bottom, b.bottom);
    if (left >= right || top >= bottom) return {meet: false, under: false};
    const hit = document.elementFromPoint((left + right) / 2, (top + bottom) / 2);
    return {meet: true, under: !box.contains(hit)};
  };)";

Json InterfaceWindow::notices_over(const std::string& css) {
  return page().run(std::string(kNoticesOver) + "return noticesOver(arguments[0]);", Json::array({css}));
}

bool InterfaceWindow::fill(const std::string& css, const std::string& value) {
  return eventually([&] { return page().type(css, value); });
}

bool InterfaceWindow::press(const std::string& css) {
  return eventually([&] { return page().click(css); });
}

void InterfaceWindow::go(const std::string& hash) {
  page().run("window.location.hash = arguments[0]; return null;", Json::array({hash}));
}

// Whether the text of some notice passes `test`, a script's expression of
// `e` (the notice) and `wanted`.
bool InterfaceWindow::some_notice(const std::string& test, const std::string& wanted, std::chrono::milliseconds limit) {
  // Unlike wanted, which is passed as an argument, test is spliced into the script as source text.
  const std::string script =
      "const wanted = arguments[0]; return [...document.querySelectorAll('.notice-text')].some(e => " + test + ");";
  return eventually([&] { return page().run(script, Json::array({wanted})) == true; }, limit);
}

bool InterfaceWindow::notice_shows(const std::string& text, std::chrono::milliseconds limit) {
  return some_notice("e.textContent === wanted", text, limit);
}

bool InterfaceWindow::notice_holds(const std::string& part, std::chrono::milliseconds limit) {
  return some_notice("e.textContent.includes(wanted)", part, limit);
}

bool InterfaceWindow::badge_becomes(const std::string& text, std::chrono::milliseconds limit) {
  return eventually([&] { return badge() == text; }, limit);
}

void InterfaceWindow::start_server() {
  ASSERT_TRUE(badge_becomes("已停止")) << shown();
  ASSERT_TRUE(page().click("#service-start")) << shown();
  ASSERT_TRUE(badge_becomes("运行中")) << shown();
}

fs::path InterfaceWindow::pid_file(const std::string& ws) { return root() / "run" / ("tallowick-" + ws + ".pid"); }

std::uint32_t InterfaceWindow::pid_in_file(const std::string& ws) {
  const auto json = parse_json_strict(read_text(pid_file(ws)));
  // Answers 0 when the file's text is not strict JSON.
  return json ? (*json)["pid"].get<std::uint32_t>() : 0;
}

void InterfaceWindow::knobs(const std::string& ws, const std::string& json) {
  write_text(root() / "workspaces" / ws / "data" / "standin-knobs.json", json);
}

void InterfaceWindow::screenshots(const std::string& name) {
  for (const char* theme : {"light", "dark"}) {
    page().run("document.documentElement.setAttribute('data-theme', arguments[0]); return null;", Json::array({theme}));
    EXPECT_TRUE(page().save_screenshot(name + "-" + theme)) << name;
  }
  // The light theme is put back so that later steps see the page as it was.
  page().run("document.documentElement.setAttribute('data-theme', 'light'); return null;");
}

bool InterfaceWindow::answers(std::uint16_t port) {
  platform::HttpRequest r;
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/api/health";
  r.timeout = 2s;
  // Answers false for a request that fails or takes longer than two seconds, and for any status
  // other than 200.
  const auto result = platform::http_send(r);
  return result && result.response().status == 200;
}

}  // namespace tallowick::testing
