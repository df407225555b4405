/*
 * Drives the program through a WebKitWebDriver process on an unused loopback port. The constructor
 * starts the driver, waits until /status answers, then opens a session that launches the program.
 * session_ holds the session's path, and every later command is sent under it. Every driver
 * request goes through call(), which sends JSON over HTTP and returns the parsed answer or
 * nothing. Page queries and clicks run scripts through execute(), while mouse_click() and keys()
 * send WebDriver input actions. Screenshots bypass the driver and read the window through XClient.
 */
#include "testing/webdriver.h"

#include <fstream>
#include <stdexcept>

#include "platform/http_client.h"
#include "platform/process_info.h"
#include "testing/loopback_http_server.h"
#include "testing/x_client.h"

namespace tallowick::testing {

WebDriver::WebDriver(const DesktopHome& home, std::vector<std::string> args, const EnvChanges& env,
                     const std::filesystem::path& program)
    : display_(home.display()), port_(unused_loopback_port()) {
  // The driver's output is thrown away, so its own logs are not shown when it fails.
  platform::Command cmd{.program = "WebKitWebDriver",
                        .args = {"--port=" + std::to_string(port_)},
                        .env = home.environment(env)};
  cmd.out = platform::Stdio::null();
  cmd.err = platform::Stdio::null();
  auto child = platform::spawn(cmd);
  if (!child) throw std::runtime_error("cannot start WebKitWebDriver: " + child.error());
  driver_.emplace(std::move(*child));
  // A session can only be requested once the driver's HTTP server is up, so this repeats the
  // status request until it gets any JSON reply.
  if (!eventually([&] { return call("GET", "/status", std::nullopt).has_value(); }))
    throw std::runtime_error("WebKitWebDriver does not answer");

  // The program's own arguments follow "--automation", so the program starts with automation
  // allowed whatever `args` holds.
  args.insert(args.begin(), "--automation");
  Json options = Json::object();
  options["binary"] = (program.empty() ? build_dir() / "tallowick-desktop-test" : program).string();
  options["args"] = args;
  Json caps = Json::object();
  // The binary and its arguments go under the WebKitGTK-specific capability, inside alwaysMatch.
  caps["capabilities"]["alwaysMatch"]["webkitgtk:browserOptions"] = options;
  auto session = call("POST", "/session", caps);
  // The error carries the driver's whole reply, or "-" when there was none, for example when the
  // program could not start.
  if (!session || !(*session)["value"].contains("sessionId"))
    throw std::runtime_error("no WebDriver session: " + (session ? to_json_text(*session) : std::string("-")));
  session_ = "/session/" + (*session)["value"]["sessionId"].get<std::string>();
}

WebDriver::~WebDriver() {
  // The session is ended before the driver is killed, so that the driver gets a chance to close
  // the program it launched.
  if (!session_.empty()) (void)call("DELETE", session_, std::nullopt);
  // Whatever the driver started is ours to end too.
  for (auto pid : descendants(driver_->pid())) (void)platform::kill_pid(pid);
  (void)driver_->kill();
  (void)driver_->wait();
}

// `how` is "sync" or "async", giving /execute/sync or /execute/async. A failed request yields a
// null Json, the same as a script that returns null.
Json WebDriver::execute(const std::string& how, const std::string& script, Json args) {
  Json body = Json::object();
  body["script"] = script;
  body["args"] = std::move(args);
  auto answer = call("POST", session_ + "/execute/" + how, body);
  return answer ? (*answer)["value"] : Json();
}

Json WebDriver::run(const std::string& script, Json args) { return execute("sync", script, std::move(args)); }

Json WebDriver::run_async(const std::string& script, Json args) { return execute("async", script, std::move(args)); }

// The page's promise is settled inside the script, so a rejected invoke comes back as {"ok":
// false, "error": …} rather than as a failed driver command.
Json WebDriver::invoke(const std::string& command, Json args) {
  return run_async(
      "const [cmd, args, done] = arguments;"
      "window.__TALLOWICK__.invoke(cmd, args).then(v => done({ok: true, value: v}), e => done({ok: false, error: e}));",
      Json::array({command, std::move(args)}));
}

bool WebDriver::navigate(const std::string& url) {
  Json body = Json::object();
  body["url"] = url;
  auto answer = call("POST", session_ + "/url", body);
  // A successful WebDriver navigation answers with a null value, so any other value counts as
  // failure.
  return answer && (*answer)["value"].is_null();
}

// The driver's own screenshot needs the page composited, which the program
// does not do; the X server has what the window shows.
std::string WebDriver::screenshot_png() {
  // The window is looked up by its title "Tallowick" each time, and the result is an empty string
  // when no shown window has that title.
  XClient x(display_);
  const auto window = x.find_window("Tallowick");
  return window ? x.window_png(*window) : "";
}

bool WebDriver::save_screenshot(const std::string& name) {
  // The page's images decoded and its frames painted, so that the picture
  // shows what a user sees: the window's contents trail the page by a frame
  // or more (there is no event for it, hence the short pause between frames).
  (void)run_async(
      "const done = arguments[0]; const frame = () => new Promise(r => requestAnimationFrame(r));"
      "Promise.all([...document.images].map(i => i.decode().catch(() => null)))"
      ".then(frame).then(frame).then(() => new Promise(r => setTimeout(r, 250))).then(frame)"
      ".then(() => done(null));",
      Json::array());
  const std::string png = screenshot_png();
  // An empty or non-PNG answer is rejected here: bytes 1 to 3 of a PNG signature read "PNG".
  if (png.size() < 4 || png.substr(1, 3) != "PNG") return false;
  std::filesystem::create_directories(build_dir() / "artifacts");
  // A picture that already has this name is overwritten.
  std::ofstream(build_dir() / "artifacts" / (name + ".png"), std::ios::binary) << png;
  return true;
}

std::string WebDriver::text(const std::string& css) {
  const Json v = run("const e = document.querySelector(arguments[0]); return e ? e.textContent : '';", Json::array({css}));
  return v.is_string() ? v.get<std::string>() : "";
}

// Both fields start as null and are filled only from string answers.
Json WebDriver::accessible(const std::string& css) {
  Json told = {{"role", nullptr}, {"label", nullptr}};
  const auto found = call("POST", session_ + "/element", Json{{"using", "css selector"}, {"value", css}});
  if (!found || !(*found)["value"].is_object() || (*found)["value"].empty()) return told;
  // A found element comes back as an object with one member whose value is the element reference,
  // so the first member's value is taken whatever its key.
  const Json& reference = (*found)["value"].begin().value();
  if (!reference.is_string()) return told;
  const std::string element = session_ + "/element/" + reference.get<std::string>();
  for (const char* what : {"role", "label"}) {
    // The paths become ".../computedrole" and ".../computedlabel".
    const auto answer = call("GET", element + "/computed" + what, std::nullopt);
    if (answer && (*answer)["value"].is_string()) told[what] = (*answer)["value"];
  }
  return told;
}

// Comparing with true makes a null answer, which is what a failed request gives, count as false.
bool WebDriver::click(const std::string& css) {
  return run("const e = document.querySelector(arguments[0]);"
             "if (!e || e.disabled) return false; e.click(); return true;",
             Json::array({css})) == true;
}

bool WebDriver::type(const std::string& css, const std::string& value) {
  // The interface sees a change only through the input's own value setter. The
  // answer waits until the page has rendered the change, as it has before a
  // person types into the next field: a form that builds its next value from
  // what it rendered would otherwise lose this one.
  return run_async("const [css, value, done] = arguments; const e = document.querySelector(css); if (!e) return done(false);"
                   "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(e, value);"
                   "e.dispatchEvent(new Event('input', {bubbles: true}));"
                   "let answered = false; const answer = () => { if (!answered) { answered = true; done(true); } };"
                   // A hidden page draws no frames.
                   "requestAnimationFrame(() => requestAnimationFrame(answer)); setTimeout(answer, 500);",
                   Json::array({css, value})) == true;
}

// The centre is taken in viewport coordinates after scrolling, because the pointer move below uses
// the viewport as its origin.
bool WebDriver::mouse_click(const std::string& css) {
  const Json at = run("const e = document.querySelector(arguments[0]); if (!e) return null;"
                      "e.scrollIntoView({block: 'center'}); const r = e.getBoundingClientRect();"
                      "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];",
                      Json::array({css}));
  if (!at.is_array()) return false;
  Json actions = Json::array();
  actions.push_back({{"type", "pointerMove"}, {"origin", "viewport"}, {"x", at[0]}, {"y", at[1]}, {"duration", 0}});
  actions.push_back({{"type", "pointerDown"}, {"button", 0}});
  actions.push_back({{"type", "pointerUp"}, {"button", 0}});
  Json body = Json::object();
  body["actions"] = Json::array(
      {{{"type", "pointer"}, {"id", "mouse"}, {"parameters", {{"pointerType", "mouse"}}}, {"actions", std::move(actions)}}});
  const auto answer = call("POST", session_ + "/actions", body);
  (void)call("DELETE", session_ + "/actions", std::nullopt);
  return answer && (*answer)["value"].is_null();
}

// Example: keys({kTab}, true) sends Shift down, Tab down, Tab up and Shift up, in that order, all
// in one key input source.
bool WebDriver::keys(const std::vector<std::string>& keys, bool shift) {
  constexpr const char* kShift = "\uE008";
  Json actions = Json::array();
  const auto step = [&](const char* type, const std::string& value) { actions.push_back({{"type", type}, {"value", value}}); };
  if (shift) step("keyDown", kShift);
  for (const auto& key : keys) {
    step("keyDown", key);
    step("keyUp", key);
  }
  if (shift) step("keyUp", kShift);
  Json body = Json::object();
  body["actions"] = Json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", std::move(actions)}}});
  const auto answer = call("POST", session_ + "/actions", body);
  (void)call("DELETE", session_ + "/actions", std::nullopt);
  return answer && (*answer)["value"].is_null();
}

// A reply comes back as a value whatever its HTTP status, as long as its body is JSON, so callers
// look at "value" to tell success from an error. nullopt means the request failed or the body was
// not JSON.
std::optional<Json> WebDriver::call(const std::string& method, const std::string& path, const std::optional<Json>& body) {
  platform::HttpRequest r;
  r.method = method;
  r.url = "http://127.0.0.1:" + std::to_string(port_) + path;
  if (body) {
    r.body = to_json_text(*body);
    r.headers.emplace_back("Content-Type", "application/json");
  }
  // Each request may wait up to 120 s, since a session start or an async script can take a long
  // time.
  r.timeout = std::chrono::seconds(120);
  auto result = platform::http_send(r);
  if (!result) return std::nullopt;
  auto json = parse_json_strict(result.response().body);
  return json ? std::optional(*json) : std::nullopt;
}

}  // namespace tallowick::testing
