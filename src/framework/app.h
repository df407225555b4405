// Our webview application framework: an application of windows that each
// show one page of the embedded interface, a command bridge from the pages to
// the program, events and channels back, plugins for the framework's own
// operations, and single instance.
//
//   Builder b;
//   b.single_instance(focus_main).plugin(process_plugin()).plugin(dialog_plugin())
//    .setup(setup_closure).on_window_event(hide_on_close).invoke_handler(dispatch);
//   auto app = b.build(config, args);        // a second start exits 0 here
//   int code = (*app)->run(on_run_event);
//
// Threads: windows, webviews and plugin operations live on the GTK main thread.
// emit, emit_to, exit and run_on_main may be called from any thread; answers
// and channel messages from other threads are carried to the main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/invoke.h"
#include "core/result.h"
#include "framework/config.h"
#include "platform/launch_at_login.h"

namespace tallowick::framework {

class App;
struct AppState;
struct WebviewHost;

// One window with its webview. Main thread only.
class Window {
 public:
  explicit Window(std::unique_ptr<WebviewHost> host);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const;
  App& app() const;
  void show();
  void hide();
  void minimize();
  void unminimize();
  void maximize();
  void unmaximize();
  // Gives the window the focus. A minimised window stays minimised (unless
  // unminimize() came first) and asks for the user's attention instead.
  void set_focus();
  // Asks to close: the window-event handler sees CloseRequested and may
  // prevent it; otherwise the window is destroyed.
  void request_close();
  void set_title(const std::string& title);
  void set_size(int width, int height);
  void set_position(int x, int y);
  // Begins moving the window with the pointer (the button held now).
  Result<void> start_dragging();

  std::string title() const;
  bool is_visible() const;
  bool is_minimized() const;
  bool is_maximized() const;
  bool is_focused() const;
  int scale_factor() const;
  std::pair<int, int> inner_size() const;
  std::pair<int, int> outer_position() const;
  std::string url() const;
  // What the pages shown before the one shown now asked and is still running,
  // and the answers they did not live to take (EarlierCalls::take), of the
  // commands `commands` or of all.
  Json take_earlier_calls(const std::optional<std::vector<std::string>>& commands);

 private:
  friend WebviewHost& host_of(Window& window);
  std::unique_ptr<WebviewHost> host_;
};

struct WindowEvent {
  // QuitRequested: the user pressed the desktop's quit shortcut, Ctrl+Q, in
  // the window (the page does not see it).
  enum class Kind { CloseRequested, QuitRequested, Destroyed, Focused, Unfocused };
  Kind kind;
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

struct RunEvent {
  enum class Kind { Ready, Exit };
  Kind kind;
  int exit_code = 0;
};

// One call of a plugin operation from a page, on the main thread. `respond`
// must be called exactly once, from any thread.
struct PluginCall {
  App& app;
  std::string window_label;
  Json args;  // the payload; an empty object for a raw one
  Responder respond;
  ChannelSender channel_sender;  // for the channels among the args
};
using PluginOp = std::function<void(PluginCall)>;

// A named set of operations that pages reach as "plugin:<name>|<op>",
// each allowed by the capabilities per window label.
struct Plugin {
  std::string name;
  std::map<std::string, PluginOp, std::less<>> ops;
};

using SingleInstanceHandler = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;
using SetupHandler = std::function<Result<void>(App&)>;
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;
// Takes a command request and answers true when it will answer it.
using InvokeHandler = std::function<bool(Request)>;
using RunEventHandler = std::function<void(App&, const RunEvent&)>;

class Builder {
 public:
  Builder& single_instance(SingleInstanceHandler handler);
  Builder& plugin(Plugin plugin);
  Builder& setup(SetupHandler handler);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& invoke_handler(InvokeHandler handler);

  // Builds the application: single instance first (a second start hands its
  // arguments and working directory to the running one and the process ends
  // here with exit code 0), then the display and the web context. The error
  // is the framework's text.
  Result<std::shared_ptr<App>> build(AppConfig config, std::vector<std::string> args);

 private:
  friend class App;
  SingleInstanceHandler single_instance_;
  std::vector<Plugin> plugins_;
  SetupHandler setup_;
  WindowEventHandler window_event_;
  InvokeHandler invoke_;
};

class App : public std::enable_shared_from_this<App> {
 public:
  ~App();

  // Runs the event loop until exit; returns the exit code. When the loop is
  // ready the windows marked for creation are created, then setup runs once;
  // a failed setup is a fatal error ("Failed to setup app: …").
  int run(RunEventHandler handler);

  // Any thread: to every page of the interface / to the window `label`.
  void emit(const std::string& event, const Json& payload);
  void emit_to(const std::string& label, const std::string& event, const Json& payload);
  // Any thread: ends the event loop; the run-event handler sees Exit.
  void exit(int code);
  // Any thread: as exit(0), then the program starts again with its arguments.
  void restart();

  // Main thread.
  Window* window(std::string_view label);
  std::vector<std::string> window_labels() const;
  Result<Window*> create_window(const WindowConfig& config);

  const AppConfig& config() const;

 private:
  friend class Builder;
  friend AppState& state_of(App& app);
  App();
  std::unique_ptr<AppState> state_;
};

// The framework's own plugins that the program registers.
Plugin process_plugin();
Plugin dialog_plugin();
Plugin http_plugin();
Plugin updater_plugin();
// The entry is described anew at each call (the program's path included).
using LoginLaunchSource = std::function<Result<platform::LoginLaunch>()>;
Plugin autostart_plugin(LoginLaunchSource launch);

}  // namespace tallowick::framework
