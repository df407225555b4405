/*
 * Creates and drives one top-level window per label, each holding a WebviewHost that owns the
 * window's state. create_window builds the view with its bridge script, wraps it in a GTK window
 * shaped by the WindowConfig, connects the signals with the host as their data, loads the page and
 * stores the Window in the app's list. The signal handlers look the Window up by label each time
 * and pass focus, close, quit and destroy events to the app's window_event handler under
 * guard_main_thread. The destroy signal ends the page generation and removes the Window, whose
 * host is then freed later on the main thread.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <ctime>

#include "core/panic.h"
#include "framework/app_state.h"
#include "framework/bridge.h"
#include "framework/file_drop.h"
#include "framework/main_thread.h"
#include "framework/page_messages.h"
#include "framework/uri_schemes.h"
#include "framework/webview_host.h"
#include "framework/webview_settings.h"

namespace tallowick::framework {

namespace {

void notify_window(AppState& s, Window& window, bool focused) {
  WindowEvent event{focused ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused};
  if (s.window_event) guard_main_thread("window event", [&] { s.window_event(window, event); });
}

// When the label no longer finds a Window, no event is sent.
void notify_quit_shortcut(WebviewHost& host) {
  auto& s = state_of(*host.app);
  Window* w = host.app->window(host.config.label);
  WindowEvent event{WindowEvent::Kind::QuitRequested};
  if (w && s.window_event) guard_main_thread("window event", [&] { s.window_event(*w, event); });
}

// Lock keys are outside the default mask, so Ctrl with Caps Lock (keyval Q) still matches, while
// Ctrl+Shift+Q leaves CONTROL|SHIFT and does not.
bool is_quit_shortcut(const GdkEventKey& key) {
  const auto modifiers = key.state & gtk_accelerator_get_default_mod_mask();
  return modifiers == GDK_CONTROL_MASK && (key.keyval == GDK_KEY_q || key.keyval == GDK_KEY_Q);
}

// Only the first Window with the label is handled; Destroyed is sent while it is still in the
// list, so the handler can still reach it.
void forget_window(AppState& s, const std::string& label) {
  for (auto it = s.windows.begin(); it != s.windows.end(); ++it) {
    if ((*it)->label() != label) continue;
    WindowEvent event{WindowEvent::Kind::Destroyed};
    if (s.window_event) guard_main_thread("window event", [&] { s.window_event(**it, event); });
    // Freed after the destroy signal has finished with the host.
    run_on_main([w = std::shared_ptr<Window>(std::move(*it))] {});
    // The slot is empty once its Window has been moved out, so it is erased at once.
    s.windows.erase(it);
    return;
  }
}

}  // namespace

WebviewHost& host_of(Window& window) { return *window.host_; }
GtkWindow* gtk_window_of(Window& window) { return GTK_WINDOW(host_of(window).window); }

Window::Window(std::unique_ptr<WebviewHost> host) : host_(std::move(host)) {}
Window::~Window() = default;

const std::string& Window::label() const { return host_->config.label; }
App& Window::app() const { return *host_->app; }

void Window::show() { gtk_widget_show(host_->window); }
void Window::hide() { gtk_widget_hide(host_->window); }
void Window::minimize() { gtk_window_iconify(GTK_WINDOW(host_->window)); }
// restoring is set only if the window is minimised now; the window-state-event handler clears it
// when the iconified state changes.
void Window::unminimize() {
  host_->restoring = is_minimized();
  gtk_window_deiconify(GTK_WINDOW(host_->window));
}
void Window::maximize() { gtk_window_maximize(GTK_WINDOW(host_->window)); }
void Window::unmaximize() { gtk_window_unmaximize(GTK_WINDOW(host_->window)); }
void Window::set_focus() {
  // Presenting a minimised window would restore it: only unminimize() does
  // that. It asks for the user's attention instead, as the taskbar shows.
  if (is_minimized() && !host_->restoring) {
    // Stays set until the window next gains focus, when the focus-in handler clears it.
    gtk_window_set_urgency_hint(GTK_WINDOW(host_->window), TRUE);
    return;
  }
  gtk_window_present(GTK_WINDOW(host_->window));
  // Presenting alone focuses the window; the grab puts keyboard focus in the page.
  gtk_widget_grab_focus(GTK_WIDGET(host_->view));
}
void Window::request_close() { gtk_window_close(GTK_WINDOW(host_->window)); }
void Window::set_title(const std::string& title) { gtk_window_set_title(GTK_WINDOW(host_->window), title.c_str()); }
void Window::set_size(int width, int height) { gtk_window_resize(GTK_WINDOW(host_->window), width, height); }
void Window::set_position(int x, int y) { gtk_window_move(GTK_WINDOW(host_->window), x, y); }

// Fails before the widget is realised (no GdkWindow) or when the seat has no pointer; the move
// starts from the pointer's current root position as if button 1 were held.
Result<void> Window::start_dragging() {
  GdkWindow* gdk = gtk_widget_get_window(host_->window);
  GdkSeat* seat = gdk ? gdk_display_get_default_seat(gdk_window_get_display(gdk)) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return fail("no pointer to drag the window with");
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(host_->window), 1, x, y, GDK_CURRENT_TIME);
  return ok();
}

std::string Window::title() const {
  const char* t = gtk_window_get_title(GTK_WINDOW(host_->window));
  return t ? t : "";
}
bool Window::is_visible() const { return gtk_widget_get_visible(host_->window); }
// False before the window is realised, since there is no GdkWindow to ask.
bool Window::is_minimized() const {
  GdkWindow* gdk = gtk_widget_get_window(host_->window);
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}
bool Window::is_maximized() const { return gtk_window_is_maximized(GTK_WINDOW(host_->window)); }
// Read from the flag the focus-in and focus-out handlers keep, not from GTK.
bool Window::is_focused() const { return host_->focused; }
int Window::scale_factor() const { return gtk_widget_get_scale_factor(host_->window); }
std::pair<int, int> Window::inner_size() const {
  int w = 0;
  int h = 0;
  gtk_window_get_size(GTK_WINDOW(host_->window), &w, &h);
  return {w, h};
}
std::pair<int, int> Window::outer_position() const {
  int x = 0;
  int y = 0;
  gtk_window_get_position(GTK_WINDOW(host_->window), &x, &y);
  return {x, y};
}
std::string Window::url() const {
  const char* uri = webkit_web_view_get_uri(host_->view);
  return uri ? uri : "";
}

// The current page generation selects which earlier pages' unanswered invokes are taken.
Json Window::take_earlier_calls(const std::optional<std::vector<std::string>>& commands) {
  return host_->earlier_calls->take(host_->page->load(), commands);
}

Result<Window*> App::create_window(const WindowConfig& wc) {
  auto& s = *state_;
  // Labels are the windows' keys: empty and duplicate ones are refused before anything is made.
  if (wc.label.empty()) return fail("a window needs a label");
  if (window(wc.label) != nullptr) return fail("a window with the label '" + wc.label + "' already exists");

  auto host = std::make_unique<WebviewHost>();
  host->app = this;
  host->config = wc;
  // A new token for each window, built into its bridge script.
  host->token = new_bridge_token();
  WebviewHost* h = host.get();

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The script is injected only into top frames whose URL matches the app origin followed by any
  // path.
  const std::string allow_pattern = std::string(kAppOrigin) + "/*";
  const gchar* allow[] = {allow_pattern.c_str(), nullptr};
  const std::string bridge = bridge_script(h->token, wc.label, local_time_span(std::time(nullptr)));
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);

  h->view = new_web_view(s.context, content, s.config.allow_automation);
  attach_page_handlers(*h, content);
  g_object_unref(content);
  if (wc.drag_drop) take_file_drops(*h);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  h->window = window;
  GtkWindow* gw = GTK_WINDOW(window);
  gtk_window_set_title(gw, wc.title.c_str());
  gtk_window_set_default_size(gw, wc.width, wc.height);
  // Only the given minimum is enforced; for example min_width 400 with min_height 0 hints 400 by
  // 0.
  if (wc.min_width > 0 || wc.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = wc.min_width;
    geometry.min_height = wc.min_height;
    gtk_window_set_geometry_hints(gw, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(gw, wc.resizable);
  gtk_window_set_decorated(gw, wc.decorations);
  gtk_window_set_deletable(gw, wc.closable);
  gtk_window_set_keep_above(gw, wc.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, wc.skip_taskbar);
  gtk_window_set_accept_focus(gw, TRUE);
  gtk_window_set_focus_on_map(gw, wc.focus);
  if (wc.center) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  if (wc.maximized) gtk_window_maximize(gw);
  if (wc.fullscreen) gtk_window_fullscreen(gw);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(h->view));

  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto& host = *static_cast<WebviewHost*>(data);
                     auto& s = state_of(*host.app);
                     Window* w = host.app->window(host.config.label);
                     WindowEvent event{WindowEvent::Kind::CloseRequested};
                     if (w && s.window_event) guard_main_thread("window event", [&] { s.window_event(*w, event); });
                     // TRUE stops GTK from closing; the app's handler decides by setting
                     // close_prevented.
                     return event.close_prevented;
                   }),
                   h);
  // Runs before the window hands the key to the webview.
  g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer data) -> gboolean {
                     // Returning TRUE keeps Ctrl+Q from the webview, so the page never sees it.
                     if (!is_quit_shortcut(*key)) return FALSE;
                     notify_quit_shortcut(*static_cast<WebviewHost*>(data));
                     return TRUE;
                   }),
                   h);
  g_signal_connect(window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                     // Any change of the iconified state, either way, ends the wait that
                     // unminimize started.
                     if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) static_cast<WebviewHost*>(data)->restoring = false;
                     return FALSE;
                   }),
                   h);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                     auto& host = *static_cast<WebviewHost*>(data);
                     // Clears the attention request that set_focus raises on a minimised window.
                     gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
                     host.focused = true;
                     if (Window* w = host.app->window(host.config.label)) notify_window(state_of(*host.app), *w, true);
                     return FALSE;
                   }),
                   h);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto& host = *static_cast<WebviewHost*>(data);
                     host.focused = false;
                     if (Window* w = host.app->window(host.config.label)) notify_window(state_of(*host.app), *w, false);
                     return FALSE;
                   }),
                   h);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto& host = *static_cast<WebviewHost*>(data);
                     // Ends the last document's generation before the host is freed, so its
                     // channels no longer match the page.
                     host.page->fetch_add(1);
                     // Frees this host only after the handler returns, since forget_window defers
                     // the Window's deletion.
                     forget_window(state_of(*host.app), host.config.label);
                   }),
                   h);

  // A leading slash is dropped once, so "/index.html" and "index.html" both give the app origin
  // followed by "/index.html".
  const std::string url = std::string(kAppOrigin) + "/" + (wc.url.starts_with('/') ? wc.url.substr(1) : wc.url);
  load_app_page(h->view, s, url);
  // The view is shown even for a hidden window, so a later show() reveals a page that is already
  // drawn.
  gtk_widget_show(GTK_WIDGET(h->view));
  if (wc.visible) {
    gtk_widget_show(window);
    if (wc.focus) gtk_window_present(gw);
  }
  // Moving the unique_ptr keeps the host at its address, so the raw pointer h handed to every
  // signal stays valid.
  s.windows.push_back(std::make_unique<Window>(std::move(host)));
  return s.windows.back().get();
}

}  // namespace tallowick::framework
