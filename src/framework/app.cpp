#include "framework/app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>

#include "core/panic.h"
#include "core/stderr.h"
#include "core/text.h"
#include "framework/app_state.h"
#include "framework/bridge.h"
#include "framework/instance_listener.h"
#include "framework/main_loop_state.h"
#include "framework/main_thread.h"
#include "framework/message_box.h"
#include "framework/page_messages.h"
#include "framework/web_context.h"
#include "framework/webview_host.h"
#include "framework/webview_settings.h"
#include "platform/process_exit.h"

// Last: Xlib's macros (None, Status, …) would clash with names above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace tallowick::framework {

namespace {

void set_default_icon(const AppConfig& config) {
  GdkPixbuf* icon = app_icon(config);
  if (icon == nullptr) return;
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
}

}  // namespace

GdkPixbuf* app_icon(const AppConfig& config) {
  if (config.icon_rgba.size() != 32 * 32 * 4) return nullptr;
  GBytes* bytes = g_bytes_new_static(config.icon_rgba.data(), config.icon_rgba.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
  g_bytes_unref(bytes);
  return icon;
}

// ---- Builder --------------------------------------------------------------------------

Builder& Builder::single_instance(SingleInstanceHandler handler) {
  single_instance_ = std::move(handler);
  return *this;
}
Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::setup(SetupHandler handler) {
  setup_ = std::move(handler);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  window_event_ = std::move(handler);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}

Plugin core_app_plugin();
Plugin core_event_plugin();
Plugin core_window_plugin();
Plugin core_webview_plugin();

Result<std::shared_ptr<App>> Builder::build(AppConfig config, std::vector<std::string> args) {
  if (config.assets == nullptr) return fail("the configuration has no asset table");
  std::unique_ptr<platform::InstanceLock> instance;
  if (single_instance_) {
    platform::InstanceMessage mine{args, ""};
    if (char* cwd = g_get_current_dir()) {
      mine.cwd = cwd;
      g_free(cwd);
    }
    auto claimed = platform::claim_instance(config.identifier, mine);
    if (!claimed) {
      // No single instance, but the program itself still works.
      eprint("single instance: " + claimed.error() + "\n");
    } else if (claimed->outcome == platform::InstanceClaim::Outcome::First) {
      instance = std::move(claimed->lock);
    } else {
      // Someone runs; never start a second window beside it. One that took
      // no message (hung, or stopped by a signal) shows nothing for this
      // start, which says so and fails.
      const bool silent = claimed->outcome == platform::InstanceClaim::Outcome::Silent;
      if (silent) {
        const std::string pid =
            claimed->holder_pid != 0 ? "PID=" + std::to_string(claimed->holder_pid) : std::string();
        eprint("single instance: the running instance" + (pid.empty() ? "" : " (" + pid + ")") +
               " does not answer on " + path_text(claimed->socket_path) +
               "; this start ends (end that instance if it hangs)\n");
        // Started from a menu, the user sees no standard error.
        show_error_box("Tallowick \u2013 Not Responding",
                       "Tallowick 已在运行，但没有响应 (already running, not responding)" +
                           (pid.empty() ? std::string() : "\n\n" + pid) +
                           "\n\n请结束该进程后再启动 Tallowick。(End that process, then start Tallowick again.)");
      }
      std::fflush(nullptr);
      ::_exit(silent ? 1 : 0);
    }
  }

  set_web_process_environment();
  auto sandbox_check = start_sandbox_check();
  if (!open_display()) return fail("cannot open the display");

  auto app = std::shared_ptr<App>(new App());
  auto& s = *app->state_;
  s.self = app.get();
  s.config = std::move(config);
  s.args = std::move(args);
  s.plugins = {core_app_plugin(), core_event_plugin(), core_window_plugin(), core_webview_plugin()};
  for (auto& p : plugins_) s.plugins.push_back(std::move(p));
  if (auto grants = check_grants(s.config.capabilities, s.plugins); !grants) return fail(grants.error());
  s.single_instance = std::move(single_instance_);
  s.setup = std::move(setup_);
  s.window_event = std::move(window_event_);
  s.invoke = std::move(invoke_);
  s.instance = std::move(instance);
  set_default_icon(s.config);
  s.context = make_context(s, sandbox_check);

  if (s.instance) listen_for_later_starts(s);
  return app;
}

// ---- App -------------------------------------------------------------------------------

App::App() : state_(std::make_unique<AppState>()) {}

App::~App() { stop_listening_for_later_starts(*state_); }

AppState& state_of(App& app) { return *app.state_; }

const AppConfig& App::config() const { return state_->config; }

Window* App::window(std::string_view label) {
  for (auto& w : state_->windows) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

std::vector<std::string> App::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& w : state_->windows) labels.push_back(w->label());
  return labels;
}

void App::emit(const std::string& event, const Json& payload) {
  run_on_main([self = shared_from_this(), call = event_call(event, payload)] {
    for (auto& w : self->state_->windows) send_to_page(host_of(*w), call);
  });
}

void App::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  run_on_main([self = shared_from_this(), label, call = event_call(event, payload)] {
    if (Window* w = self->window(label)) send_to_page(host_of(*w), call);
  });
}

namespace {

// The application whose event loop runs, for the display's loss.
App* running_app = nullptr;

// The loop ends once the callback that runs now returns; a crash box that
// holds the main thread in a loop of its own is closed first, so that nothing
// shown keeps the program from ending.
void end_loop() {
  set_exit_requested();
  close_message_boxes();
  gtk_main_quit();
}

}  // namespace

void App::exit(int code) {
  state_->ending = true;
  run_on_main([self = shared_from_this(), code] {
    self->state_->exit_code = code;
    end_loop();
  });
}

void App::restart() {
  state_->ending = true;
  run_on_main([self = shared_from_this()] {
    self->state_->restart = true;
    self->state_->exit_code = 0;
    end_loop();
  });
}

namespace {

// What follows the end of the event loop: the exit event, then a restart
// when one was asked for. Answers the exit code.
int finish_run(App& app) {
  auto& s = state_of(app);
  // Starts that wait on us (made during the quit) hear at once that we end,
  // and take our place once the exit handler has run and the lock is free.
  stop_listening_for_later_starts(s);
  if (s.instance) s.instance->stop_listening();
  if (s.run_handler) s.run_handler(app, RunEvent{RunEvent::Kind::Exit, s.exit_code});
  if (s.restart) {
    // Give up the instance first, or the new start would hand over to us.
    s.instance.reset();
    std::vector<gchar*> argv;
    std::string exe = "/proc/self/exe";
    argv.push_back(exe.data());
    for (std::size_t i = 1; i < s.args.size(); ++i) argv.push_back(s.args[i].data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
      eprint(std::string("restart failed: ") + error->message + "\n");
      g_error_free(error);
    }
  }
  return s.exit_code;
}

// The display is gone: nothing more can be drawn, and the program ends as by
// its own orderly exit (code 0 unless one was asked for). Xlib must not get
// control back.
int on_display_lost(Display* display) {
  eprint(std::string("lost the connection to the display ") + DisplayString(display) + "; the program ends\n");
  set_exit_requested();
  set_main_loop_running(false);
  auto& s = state_of(*running_app);
  s.restart = false;
  platform::exit_now(finish_run(*running_app));
  return 0;
}

}  // namespace

int App::run(RunEventHandler handler) {
  auto& s = *state_;
  s.run_handler = std::move(handler);
  run_on_main([self = shared_from_this()] {
    auto& s = *self->state_;
    for (const auto& wc : s.config.windows) {
      if (!wc.create_at_start) continue;
      if (auto w = self->create_window(wc); !w) eprint("cannot create window " + wc.label + ": " + w.error() + "\n");
    }
    if (s.run_handler) s.run_handler(*self, RunEvent{RunEvent::Kind::Ready});
    if (!s.setup) return;
    Result<void> setup = ok();
    auto failed = run_guarded("setup", [&] { setup = s.setup(*self); });
    if (!failed && !setup) {
      report_panic(PanicInfo{"Failed to setup app: " + setup.error(), "setup"});
    }
    // Asked to end while the crash box was up: the loop ends in order.
    if ((failed || !setup) && !exit_requested()) {
      std::fflush(nullptr);
      ::_exit(101);
    }
  });
  // Logging out or shutting down sends one of these: the program ends as by
  // its own orderly exit, with its exit handler.
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          static_cast<App*>(data)->exit(0);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  // The X server ending (the session's end can take it before any signal
  // comes) cuts the display off: GDK would end the process at once, without
  // the exit handler, and leave the servers running with nothing to see them.
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    running_app = this;
    XSetIOErrorHandler(on_display_lost);
  }
  set_main_loop_running(true);
  gtk_main();
  set_main_loop_running(false);
  return finish_run(*this);
}

}  // namespace tallowick::framework
