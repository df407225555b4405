// The application handle and calling window of a program without windows
// (tallowick-invoke, tests): every event and every ask is handed to `record`
// as one JSON object, and the window operations act on a set of labels.
//
//   {"event":"pip_install_event","payload":{…}}
//   {"ask":"show_window","label":"main"}
//   {"ask":"set_tray_tooltip","text":"Tallowick - Running"}
//   {"ask":"notify","title":"…","body":"…"}
//   {"ask":"exit","code":0}
//   {"ask":"start_dragging","window":"main"}
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/invoke.h"

namespace tallowick {

using HeadlessRecorder = std::function<void(const Json& line)>;

class HeadlessApp : public AppHandle {
 public:
  // `windows`: the labels that exist.
  HeadlessApp(HeadlessRecorder record, std::set<std::string, std::less<>> windows);

  void emit(const std::string& event, const Json& payload) override;
  bool show_window(std::string_view label) override;
  bool hide_window(std::string_view label) override;
  bool unminimize_window(std::string_view label) override;
  bool focus_window(std::string_view label) override;
  Result<void> set_tray_tooltip(const std::string& text) override;
  Result<void> notify(const std::string& title, const std::string& body) override;
  void exit(int code) override;

 private:
  bool on_window(const char* ask, std::string_view label);
  void record(Json line);

  std::mutex mutex_;
  HeadlessRecorder record_;
  std::set<std::string, std::less<>> windows_;
};

class HeadlessWindow : public CallingWindow {
 public:
  HeadlessWindow(HeadlessRecorder record, std::string label);
  const std::string& label() const override { return label_; }
  Result<void> start_dragging() override;

 private:
  HeadlessRecorder record_;
  std::string label_;
};

}  // namespace tallowick
