/*
 * Implements the application handle and the calling window given to command bodies, each holding
 * only a weak reference to the App. Window, tray and dragging requests go through
 * on_main_and_wait, which runs the work on the main thread and blocks the caller until it answers.
 * Inside that work the App is locked again, and a missing App or window becomes false or a
 * failure. The two factory functions wrap a shared App into these handles.
 */
#include "framework/command_handles.h"

#include <future>

#include "framework/app.h"
#include "framework/main_thread.h"
#include "framework/tray.h"
#include "platform/notifications.h"

namespace tallowick::framework {

namespace {

// Runs `body` on the main thread and answers what it answered.
template <class T>
T on_main_and_wait(std::function<T()> body) {
  // Already on the main thread, the body runs inline, because posting it and then waiting would
  // block the very loop that must run it.
  if (on_main_thread()) return body();
  // The promise is shared so that the posted closure owns it and can set it while this frame waits
  // on the future.
  auto done = std::make_shared<std::promise<T>>();
  auto answer = done->get_future();
  run_on_main([done, body = std::move(body)] { done->set_value(body()); });
  return answer.get();
}

class FrameworkAppHandle : public AppHandle {
 public:
  explicit FrameworkAppHandle(std::weak_ptr<App> app) : app_(std::move(app)) {}

  void emit(const std::string& event, const Json& payload) override {
    // Does nothing once the App has ended.
    if (auto app = app_.lock()) app->emit(event, payload);
  }

  bool show_window(std::string_view label) override {
    return on_window(label, [](Window& w) { w.show(); });
  }
  bool hide_window(std::string_view label) override {
    return on_window(label, [](Window& w) { w.hide(); });
  }
  bool unminimize_window(std::string_view label) override {
    return on_window(label, [](Window& w) { w.unminimize(); });
  }
  bool focus_window(std::string_view label) override {
    return on_window(label, [](Window& w) { w.set_focus(); });
  }

  Result<void> set_tray_tooltip(const std::string& text) override {
    return on_main_and_wait<Result<void>>([app = app_, text]() -> Result<void> {
      auto locked = app.lock();
      // Fails with "there is no tray" both when the App has ended and when set_tray_tooltip
      // reports no tray.
      if (!locked || !framework::set_tray_tooltip(*locked, text)) return fail("there is no tray");
      return ok();
    });
  }

  // Shown under the product's name; the caller does not wait for it to show.
  Result<void> notify(const std::string& title, const std::string& body) override {
    auto app = app_.lock();
    if (!app) return fail("the application has ended");
    return platform::send_desktop_notification({app->config().product_name, title, body});
  }

  void exit(int code) override {
    if (auto app = app_.lock()) app->exit(code);
  }

 private:
  bool on_window(std::string_view label, std::function<void(Window&)> action) {
    // The label is copied into an owned string, and the App is locked only on the main thread. A
    // vanished App or an unknown label answers false without running the action.
    return on_main_and_wait<bool>([app = app_, label = std::string(label), action = std::move(action)] {
      auto locked = app.lock();
      Window* w = locked ? locked->window(label) : nullptr;
      if (w == nullptr) return false;
      action(*w);
      return true;
    });
  }

  // Weak, so handles held by command bodies do not keep the App alive.
  std::weak_ptr<App> app_;
};

class FrameworkCallingWindow : public CallingWindow {
 public:
  FrameworkCallingWindow(std::weak_ptr<App> app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }

  Result<void> start_dragging() override {
    return on_main_and_wait<Result<void>>([app = app_, label = label_]() -> Result<void> {
      auto locked = app.lock();
      Window* w = locked ? locked->window(label) : nullptr;
      // A window that has closed since the handle was made gives a failure naming its label;
      // otherwise the window's own result is passed on.
      if (w == nullptr) return fail("window not found: " + label);
      return w->start_dragging();
    });
  }

 private:
  std::weak_ptr<App> app_;
  std::string label_;
};

}  // namespace

std::shared_ptr<AppHandle> app_handle_for(const std::shared_ptr<App>& app) {
  return std::make_shared<FrameworkAppHandle>(app);
}

std::shared_ptr<CallingWindow> calling_window_for(const std::shared_ptr<App>& app, std::string label) {
  return std::make_shared<FrameworkCallingWindow>(app, std::move(label));
}

}  // namespace tallowick::framework
