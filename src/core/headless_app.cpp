/*
 * Stands in for a real app and window by turning each call into a JSON line passed to a recorder
 * function. Events become {"event","payload"}, and other calls become an object whose "ask" names
 * the call plus its arguments. Window calls answer whether the label is in the fixed set given at
 * construction, while the tray, notify and dragging calls return ok. HeadlessApp serialises its
 * recorder calls with a mutex.
 */
#include "core/headless_app.h"

namespace tallowick {

namespace {

Json ask(const char* name) {
  Json line = Json::object();
  line["ask"] = name;
  return line;
}

}  // namespace

HeadlessApp::HeadlessApp(HeadlessRecorder record, std::set<std::string, std::less<>> windows)
    : record_(std::move(record)), windows_(std::move(windows)) {}

// The lock hands the recorder one line at a time when bodies on several pool threads share the
// app.
void HeadlessApp::record(Json line) {
  std::lock_guard lock(mutex_);
  record_(line);
}

void HeadlessApp::emit(const std::string& event, const Json& payload) {
  Json line = Json::object();
  line["event"] = event;
  line["payload"] = payload;
  record(std::move(line));
}

bool HeadlessApp::on_window(const char* name, std::string_view label) {
  Json line = ask(name);
  line["label"] = std::string(label);
  record(std::move(line));
  // The ask is recorded even for an unknown label; only the return value tells them apart.
  // contains takes a string_view because the set's std::less<> is transparent.
  return windows_.contains(label);
}

bool HeadlessApp::show_window(std::string_view label) { return on_window("show_window", label); }
bool HeadlessApp::hide_window(std::string_view label) { return on_window("hide_window", label); }
bool HeadlessApp::unminimize_window(std::string_view label) { return on_window("unminimize_window", label); }
bool HeadlessApp::focus_window(std::string_view label) { return on_window("focus_window", label); }

Result<void> HeadlessApp::set_tray_tooltip(const std::string& text) {
  Json line = ask("set_tray_tooltip");
  line["text"] = text;
  record(std::move(line));
  return ok();
}

Result<void> HeadlessApp::notify(const std::string& title, const std::string& body) {
  Json line = ask("notify");
  line["title"] = title;
  line["body"] = body;
  record(std::move(line));
  return ok();
}

void HeadlessApp::exit(int code) {
  Json line = ask("exit");
  line["code"] = code;
  record(std::move(line));
}

HeadlessWindow::HeadlessWindow(HeadlessRecorder record, std::string label)
    : record_(std::move(record)), label_(std::move(label)) {}

Result<void> HeadlessWindow::start_dragging() {
  Json line = ask("start_dragging");
  line["window"] = label_;
  // The line names the window by its label, so lines from several windows can be told apart.
  record_(line);
  return ok();
}

}  // namespace tallowick
