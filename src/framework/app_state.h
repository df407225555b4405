// The application's state as the framework's own parts see it; nothing
// outside src/framework includes this.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.h"
#include "platform/single_instance.h"

typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebContext WebKitWebContext;

namespace tallowick::framework {

struct TrayState;

// A later start of the program whose message is still arriving.
struct LaterStart {
  platform::InstanceConnection connection;
  unsigned io_source = 0;
  unsigned timeout_source = 0;
};

struct AppState {
  App* self = nullptr;
  AppConfig config;
  std::vector<std::string> args;
  std::vector<Plugin> plugins;
  SingleInstanceHandler single_instance;
  SetupHandler setup;
  WindowEventHandler window_event;
  InvokeHandler invoke;
  RunEventHandler run_handler;
  std::unique_ptr<platform::InstanceLock> instance;
  unsigned instance_source = 0;
  std::list<std::unique_ptr<LaterStart>> later_starts;
  WebKitWebContext* context = nullptr;
  std::vector<std::unique_ptr<Window>> windows;
  std::shared_ptr<TrayState> tray;
  int exit_code = 0;
  // Set as soon as the exit or a restart is asked for, from any thread: a
  // later start that arrives from then on is told to take this one's place.
  std::atomic<bool> ending = false;
  bool restart = false;
  bool painted = false;
};

AppState& state_of(App& app);

// Fails, naming the first one, when a grant names a plugin or an operation
// that is not registered: a typo would otherwise quietly refuse the page.
Result<void> check_grants(const std::vector<Capability>& capabilities, const std::vector<Plugin>& plugins);
WebviewHost& host_of(Window& window);
// The application's 32 x 32 icon (a new reference), or none without one.
GdkPixbuf* app_icon(const AppConfig& config);
GtkWindow* gtk_window_of(Window& window);

}  // namespace tallowick::framework
