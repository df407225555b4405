// The framework's default plugins: application facts, events, windows and
// webviews. What pages may call of them is up to the capabilities.
#include <gtk/gtk.h>

#include "core/json.h"
#include "framework/app.h"

namespace tallowick::framework {

namespace {

// Reported by the app plugin's framework_version operation.
constexpr const char* kFrameworkVersion = "1.0.0";

// A plugin operation that answers at once from its arguments.
template <class F>
PluginOp answering(F body) {
  // The op takes its call by value and answers through call.respond with whatever body returns,
  // before the op returns.
  return [body](PluginCall call) { call.respond(body(call)); };
}

// Turns a Result into an Answer, moving out the value or the error text.
Answer from(Result<Json> r) { return r ? Answer::success(std::move(*r)) : Answer::failure(std::move(r).error()); }

// The window an operation names ("label"), the calling one by default.
Result<Window*> target(PluginCall& call) {
  // Starts from the calling window's label. An optional "label" argument overrides it, so
  // {"label":"settings"} targets the window labelled settings.
  std::string label = call.window_label;
  auto r = read_record(call.args, "window arguments", optional_field("label", label));
  if (!r) return fail(r.error());
  Window* w = call.app.window(label);
  if (w == nullptr) return fail("window not found: " + label);
  return w;
}

template <class F>
PluginOp on_window(F body) {
  // Resolves the target window first, so an unknown label fails the call before body runs.
  // Otherwise body's Result becomes the answer.
  return answering([body](PluginCall& call) -> Answer {
    auto w = target(call);
    if (!w) return Answer::failure(w.error());
    return from(body(**w, call.args));
  });
}

template <class F>
PluginOp window_action(F action) {
  // For actions that need nothing beyond the window: the arguments are ignored, and success
  // answers null.
  return on_window([action](Window& w, const Json&) -> Result<Json> {
    action(w);
    return Json(nullptr);
  });
}

// Packs a pair under the given keys; for example, {800, 600} with "width" and "height" gives
// {"width":800,"height":600}.
Json size_json(std::pair<int, int> size, const char* a, const char* b) {
  Json j = Json::object();
  j[a] = size.first;
  j[b] = size.second;
  return j;
}

}  // namespace

// Answers facts from the fixed AppConfig; none of these operations read arguments.
Plugin core_app_plugin() {
  Plugin p{"app", {}};
  p.ops["version"] = answering([](PluginCall& c) { return Answer::success(c.app.config().version); });
  p.ops["name"] = answering([](PluginCall& c) { return Answer::success(c.app.config().product_name); });
  p.ops["identifier"] = answering([](PluginCall& c) { return Answer::success(c.app.config().identifier); });
  p.ops["framework_version"] = answering([](PluginCall&) { return Answer::success(kFrameworkVersion); });
  return p;
}

Plugin core_event_plugin() {
  Plugin p{"event", {}};
  // Listening happens in the page; asking here lets the capabilities decide.
  p.ops["listen"] = answering([](PluginCall&) { return Answer::success(nullptr); });
  p.ops["unlisten"] = answering([](PluginCall&) { return Answer::success(nullptr); });
  // emit needs an "event" string. The payload is optional and is passed on as read, or left
  // default-constructed when absent.
  p.ops["emit"] = answering([](PluginCall& c) {
    std::string event;
    Json payload;
    auto r = read_record(c.args, "emit arguments", required_field("event", event), optional_field("payload", payload));
    if (!r) return Answer::failure(r.error());
    c.app.emit(event, payload);
    return Answer::success(nullptr);
  });
  // emit_to also needs the target window's "label", which is passed on without being checked here.
  p.ops["emit_to"] = answering([](PluginCall& c) {
    std::string label;
    std::string event;
    Json payload;
    auto r = read_record(c.args, "emit_to arguments", required_field("label", label), required_field("event", event),
                         optional_field("payload", payload));
    if (!r) return Answer::failure(r.error());
    c.app.emit_to(label, event, payload);
    return Answer::success(nullptr);
  });
  return p;
}

Plugin core_window_plugin() {
  Plugin p{"window", {}};
  // All of these act on the target window, which is the caller's own by default.
  p.ops["show"] = window_action([](Window& w) { w.show(); });
  p.ops["hide"] = window_action([](Window& w) { w.hide(); });
  p.ops["close"] = window_action([](Window& w) { w.request_close(); });
  p.ops["minimize"] = window_action([](Window& w) { w.minimize(); });
  p.ops["unminimize"] = window_action([](Window& w) { w.unminimize(); });
  p.ops["maximize"] = window_action([](Window& w) { w.maximize(); });
  p.ops["unmaximize"] = window_action([](Window& w) { w.unmaximize(); });
  p.ops["set_focus"] = window_action([](Window& w) { w.set_focus(); });
  p.ops["set_title"] = on_window([](Window& w, const Json& args) -> Result<Json> {
    std::string title;
    auto r = read_record(args, "set_title arguments", required_field("title", title));
    if (!r) return fail(r.error());
    w.set_title(title);
    return Json(nullptr);
  });
  p.ops["set_size"] = on_window([](Window& w, const Json& args) -> Result<Json> {
    // Width and height are read as unsigned 32-bit numbers and then cast to int for the window.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    auto r = read_record(args, "set_size arguments", required_field("width", width), required_field("height", height));
    if (!r) return fail(r.error());
    w.set_size(static_cast<int>(width), static_cast<int>(height));
    return Json(nullptr);
  });
  p.ops["set_position"] = on_window([](Window& w, const Json& args) -> Result<Json> {
    // Positions are read as signed 32-bit numbers, so negative coordinates are accepted.
    std::int32_t x = 0;
    std::int32_t y = 0;
    auto r = read_record(args, "set_position arguments", required_field("x", x), required_field("y", y));
    if (!r) return fail(r.error());
    w.set_position(x, y);
    return Json(nullptr);
  });
  // The target window is resolved but not used, because the preference is set on the default GTK
  // settings. Only "dark" turns the dark preference on; any other value, or no theme, turns it
  // off.
  p.ops["set_theme"] = on_window([](Window&, const Json& args) -> Result<Json> {
    std::optional<std::string> theme;
    auto r = read_record(args, "set_theme arguments", optional_field("theme", theme));
    if (!r) return fail(r.error());
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", theme == "dark", nullptr);
    return Json(nullptr);
  });
  // These queries read the target window's state and answer it as JSON.
  p.ops["title"] = on_window([](Window& w, const Json&) -> Result<Json> { return Json(w.title()); });
  p.ops["inner_size"] =
      on_window([](Window& w, const Json&) -> Result<Json> { return size_json(w.inner_size(), "width", "height"); });
  p.ops["outer_position"] =
      on_window([](Window& w, const Json&) -> Result<Json> { return size_json(w.outer_position(), "x", "y"); });
  p.ops["is_visible"] = on_window([](Window& w, const Json&) -> Result<Json> { return Json(w.is_visible()); });
  p.ops["is_minimized"] = on_window([](Window& w, const Json&) -> Result<Json> { return Json(w.is_minimized()); });
  p.ops["is_maximized"] = on_window([](Window& w, const Json&) -> Result<Json> { return Json(w.is_maximized()); });
  p.ops["is_focused"] = on_window([](Window& w, const Json&) -> Result<Json> { return Json(w.is_focused()); });
  p.ops["scale_factor"] = on_window([](Window& w, const Json&) -> Result<Json> { return Json(w.scale_factor()); });
  // labels needs no window and answers the App's window labels.
  p.ops["labels"] = answering([](PluginCall& c) { return Answer::success(c.app.window_labels()); });
  return p;
}

Plugin core_webview_plugin() {
  Plugin p{"webview", {}};
  // Pairs each label from window_labels with that window's current URL.
  p.ops["list"] = answering([](PluginCall& c) {
    Json list = Json::array();
    for (const auto& label : c.app.window_labels()) {
      Json item = Json::object();
      item["label"] = label;
      item["url"] = c.app.window(label)->url();
      list.push_back(item);
    }
    return Answer::success(list);
  });
  // Passes the optional "commands" list, empty when not given, to take_earlier_calls and answers
  // its result.
  p.ops["earlier_calls"] = on_window([](Window& w, const Json& args) -> Result<Json> {
    std::optional<std::vector<std::string>> commands;
    auto r = read_record(args, "earlier_calls arguments", optional_field("commands", commands));
    if (!r) return fail(r.error());
    return w.take_earlier_calls(commands);
  });
  // A further window showing a page of the interface.
  p.ops["create_window"] = answering([](PluginCall& c) {
    // Fields not read below keep WindowConfig's defaults; for example, url stays "index.html" when
    // the options give none.
    WindowConfig wc;
    Json options = Json::object();
    auto r = read_record(c.args, "create_window arguments", required_field("label", wc.label),
                         optional_field("options", options));
    if (!r) return Answer::failure(r.error());
    // Read as unsigned into locals and then cast. The defaults of 800 by 600 match WindowConfig.
    std::uint32_t width = 800;
    std::uint32_t height = 600;
    r = read_record(options, "window options", optional_field("url", wc.url), optional_field("title", wc.title),
                    optional_field("width", width), optional_field("height", height),
                    optional_field("resizable", wc.resizable), optional_field("focus", wc.focus));
    if (!r) return Answer::failure(r.error());
    if (wc.url.find("://") != std::string::npos) return Answer::failure("only pages of the interface can be opened");
    wc.width = static_cast<int>(width);
    wc.height = static_cast<int>(height);
    // A failure from create_window becomes the answer; success answers null.
    auto w = c.app.create_window(wc);
    if (!w) return Answer::failure(w.error());
    return Answer::success(nullptr);
  });
  return p;
}

}  // namespace tallowick::framework
