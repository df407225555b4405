#include "framework/app.h"

#include <fnmatch.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <optional>

#include "core/panic.h"
#include "core/stderr.h"
#include "framework/bridge.h"
#include "framework/main_loop_state.h"
#include "framework/main_thread.h"
#include "framework/webview_host.h"
#include "platform/process.h"
#include "platform/single_instance.h"

namespace tallowick::framework {

namespace {

constexpr std::size_t kWaitingScriptsMax = 4096;

}  // namespace

struct App::State {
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
  guint instance_source = 0;
  WebKitWebContext* context = nullptr;
  JSCContext* js = nullptr;
  std::vector<std::unique_ptr<Window>> windows;
  int exit_code = 0;
  bool restart = false;
  bool painted = false;
};

namespace {

// ---- answers and scripts to pages ---------------------------------------------

JSCContext* js_context(App::State& s) {
  if (s.js == nullptr) s.js = jsc_context_new();
  return s.js;
}

void run_script(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Sends now when the page is ready, else keeps it for the page's ready message.
void send_to_page(WebviewHost& host, std::string script) {
  if (host.ready) {
    run_script(host.view, script);
  } else if (host.queue_open && host.waiting.size() < kWaitingScriptsMax) {
    host.waiting.push_back(std::move(script));
  }
}

// The reply of one page message, answered once from any thread and released
// on the main thread.
Responder make_responder(App::State& s, WebKitScriptMessageReply* reply) {
  auto holder = std::shared_ptr<WebKitScriptMessageReply>(webkit_script_message_reply_ref(reply), [](auto* r) {
    if (on_main_thread()) {
      webkit_script_message_reply_unref(r);
    } else {
      run_on_main([r] { webkit_script_message_reply_unref(r); });
    }
  });
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [&s, holder, answered](Answer answer) {
    if (answered->exchange(true)) return;
    auto deliver = [&s, holder, wire = to_json_text(answer.to_wire())] {
      JSCValue* value = jsc_value_new_string(js_context(s), wire.c_str());
      webkit_script_message_reply_return_value(holder.get(), value);
      g_object_unref(value);
    };
    if (on_main_thread()) {
      deliver();
    } else {
      run_on_main(std::move(deliver));
    }
  };
}

ChannelSender make_channel_sender(WebviewHost& host) {
  auto page = host.page;
  const std::uint64_t bound = page->load();
  WebviewHost* target = &host;
  return [page, bound, target](std::uint64_t channel, const Json& message) {
    if (page->load() != bound) return false;
    run_on_main([page, bound, target, script = channel_script(channel, message)] {
      if (page->load() == bound) run_script(target->view, script);
    });
    return true;
  };
}

std::string denied_text(std::string_view command, std::string_view label) {
  return std::string(command) + " not allowed on window '" + std::string(label) + "'";
}

void handle_invoke(App::State& s, WebviewHost& host, BridgeMessage message, Responder respond) {
  if (auto split = split_plugin_command(message.command)) {
    const auto& [plugin_name, op_name] = *split;
    for (auto& plugin : s.plugins) {
      if (plugin.name != plugin_name) continue;
      auto op = plugin.ops.find(op_name);
      if (op == plugin.ops.end()) break;
      if (!capability_allows(s.config.capabilities, host.config.label, plugin_name, op_name)) {
        respond(Answer::failure(denied_text(message.command, host.config.label)));
        return;
      }
      Json* args = std::get_if<Json>(&message.payload);
      op->second(PluginCall{*s.self, host.config.label, args ? std::move(*args) : Json::object(), std::move(respond)});
      return;
    }
  }
  Request request;
  request.command = message.command;
  request.payload = std::move(message.payload);
  request.app = s.self->shared_from_this();
  request.window = CallingWindow{host.config.label};
  request.channel_sender = make_channel_sender(host);
  request.respond = respond;
  if (!s.invoke || !s.invoke(std::move(request))) respond(Answer::failure(command_not_found_text(message.command)));
}

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& host = *static_cast<WebviewHost*>(data);
  auto& s = *host.app->state_for_framework();
  char* text = jsc_value_to_string(value);
  auto message = parse_bridge_message(text ? text : "");
  g_free(text);
  // Only the interface's own top-level pages hold the token; anything else
  // gets nothing.
  const char* uri = webkit_web_view_get_uri(host.view);
  if (!message || message->token != host.token || uri == nullptr || !is_app_origin(uri)) {
    webkit_script_message_reply_return_error_message(reply, "refused");
    return TRUE;
  }
  Responder respond = make_responder(s, reply);
  if (message->kind == BridgeMessage::Kind::Ready) {
    host.ready = true;
    while (!host.waiting.empty()) {
      run_script(host.view, host.waiting.front());
      host.waiting.pop_front();
    }
    respond(Answer::success(nullptr));
    return TRUE;
  }
  if (message->kind == BridgeMessage::Kind::Painted) {
    if (s.config.trace_first_paint && !s.painted) eprint("first-paint\n");
    s.painted = true;
    respond(Answer::success(nullptr));
    return TRUE;
  }
  handle_invoke(s, host, std::move(*message), std::move(respond));
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_STARTED) return;
  auto& host = *static_cast<WebviewHost*>(data);
  host.ready = false;
  host.page->fetch_add(1);
  const char* uri = webkit_web_view_get_uri(view);
  host.queue_open = uri != nullptr && is_app_origin(uri);
  if (!host.queue_open) host.waiting.clear();
}

// The page's alert and confirm as native message dialogs.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto& host = *static_cast<WebviewHost*>(data);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM &&
      type != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    return FALSE;
  }
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(host.window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                          alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
                                          webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), host.config.title.c_str());
  webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* box, int response, gpointer data) {
                     auto* dialog = static_cast<WebKitScriptDialog*>(data);
                     if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT)
                       webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
                     webkit_script_dialog_close(dialog);
                     webkit_script_dialog_unref(dialog);
                     gtk_widget_destroy(GTK_WIDGET(box));
                   }),
                   dialog);
  gtk_widget_show(box);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  eprint(std::string("the page's web process ended (") +
         (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "memory limit") + "); reloading\n");
  webkit_web_view_reload(view);
}

// ---- schemes ----------------------------------------------------------------------

void finish_with(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string body,
                 const std::vector<std::pair<std::string, std::string>>& headers) {
  const gsize size = body.size();
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); },
                                             owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto& s = *static_cast<App::State*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  AssetResponse r = serve_asset(*s.config.assets, path && *path ? path : "/", s.config.csp);
  finish_with(request, r.status, r.content_type, std::move(r.body), r.headers);
}

bool in_asset_scope(const std::vector<std::string>& scope, const std::string& path) {
  for (const auto& pattern : scope) {
    if (pattern == "**" || fnmatch(pattern.c_str(), path.c_str(), 0) == 0) return true;
  }
  return false;
}

// asset://localhost/<percent-encoded path>: a readable local file in the
// scope, for pages of the interface only.
void on_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto& s = *static_cast<App::State*>(data);
  auto refuse = [&](GIOErrorEnum code, const char* text) {
    GError* error = g_error_new_literal(G_IO_ERROR, code, text);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!s.config.asset_protocol || page == nullptr || !is_app_origin(page)) {
    return refuse(G_IO_ERROR_PERMISSION_DENIED, "asset protocol refused");
  }
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = std::string(kAssetScheme) + "://localhost/";
  if (!uri.starts_with(prefix)) return refuse(G_IO_ERROR_NOT_FOUND, "not found");
  std::string encoded = uri.substr(prefix.size());
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  char* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
  if (decoded == nullptr) return refuse(G_IO_ERROR_INVALID_ARGUMENT, "bad path");
  const std::string path = decoded;
  g_free(decoded);
  if (!g_path_is_absolute(path.c_str()) || !in_asset_scope(s.config.asset_scope, path)) {
    return refuse(G_IO_ERROR_PERMISSION_DENIED, "outside the asset scope");
  }
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  GFileInputStream* in = g_file_read(file, nullptr, &error);
  GFileInfo* info = in ? g_file_input_stream_query_info(in, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, nullptr) : nullptr;
  if (in == nullptr) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  } else {
    const gint64 size = info ? g_file_info_get_size(info) : -1;
    webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(in), size, content_type_for(path).c_str());
  }
  if (info) g_object_unref(info);
  if (in) g_object_unref(in);
  g_object_unref(file);
}

// ---- the web context -----------------------------------------------------------------

// WebKit's process sandbox needs bubblewrap to work here; some machines (for
// example some containers) do not allow its namespaces. Making them takes a
// while, so the check starts before the display is opened and is waited for
// only when the web context needs its answer.
std::optional<platform::Child> start_sandbox_check() {
  platform::Command check{.program = "bwrap",
                          .args = {"--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "--proc", "/proc",
                                   "--dev", "/dev", "true"}};
  check.out = platform::Stdio::null();
  check.err = platform::Stdio::null();
  auto child = platform::spawn(check);
  if (!child) return std::nullopt;
  return std::move(*child);
}

bool sandbox_works(std::optional<platform::Child>& check) {
  if (!check) return false;
  auto status = check->wait();
  return status && status->success();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& s = *static_cast<App::State*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, s.config.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                     auto& s = *static_cast<App::State*>(data);
                     return s.windows.empty() ? static_cast<WebKitWebView*>(nullptr) : s.windows.front()->webview();
                   }),
                   data);
}

WebKitWebContext* make_context(App::State& s, std::optional<platform::Child>& sandbox_check) {
  const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + s.config.identifier;
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + s.config.identifier;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // One application whose files come from memory: no page or memory cache.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  if (sandbox_works(sandbox_check)) {
    webkit_web_context_set_sandbox_enabled(context, TRUE);
  } else {
    eprint("WebKit's process sandbox cannot run on this machine (bubblewrap failed); running without it\n");
  }

  webkit_web_context_register_uri_scheme(context, kAppScheme, on_app_scheme, &s, nullptr);
  webkit_web_context_register_uri_scheme(context, kAssetScheme, on_asset_scheme, &s, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);

  if (s.config.allow_automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &s);
  }
  return context;
}

void set_default_icon(const AppConfig& config) {
  if (config.icon_rgba.size() != 32 * 32 * 4) return;
  GBytes* bytes = g_bytes_new_static(config.icon_rgba.data(), config.icon_rgba.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
  g_bytes_unref(bytes);
}

}  // namespace

// ---- Window ---------------------------------------------------------------------------

Window::Window(std::unique_ptr<WebviewHost> host) : host_(std::move(host)) {}
Window::~Window() = default;

const std::string& Window::label() const { return host_->config.label; }
GtkWindow* Window::gtk_window() const { return GTK_WINDOW(host_->window); }
WebKitWebView* Window::webview() const { return host_->view; }

void Window::show() { gtk_widget_show(host_->window); }
void Window::hide() { gtk_widget_hide(host_->window); }
void Window::minimize() { gtk_window_iconify(gtk_window()); }
void Window::unminimize() { gtk_window_deiconify(gtk_window()); }
void Window::maximize() { gtk_window_maximize(gtk_window()); }
void Window::unmaximize() { gtk_window_unmaximize(gtk_window()); }
void Window::set_focus() {
  gtk_window_present(gtk_window());
  gtk_widget_grab_focus(GTK_WIDGET(host_->view));
}
void Window::request_close() { gtk_window_close(gtk_window()); }
void Window::set_title(const std::string& title) { gtk_window_set_title(gtk_window(), title.c_str()); }
void Window::set_size(int width, int height) { gtk_window_resize(gtk_window(), width, height); }
void Window::set_position(int x, int y) { gtk_window_move(gtk_window(), x, y); }

Result<void> Window::start_dragging() {
  GdkWindow* gdk = gtk_widget_get_window(host_->window);
  GdkSeat* seat = gdk ? gdk_display_get_default_seat(gdk_window_get_display(gdk)) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return fail("no pointer to drag the window with");
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(gtk_window(), 1, x, y, GDK_CURRENT_TIME);
  return ok();
}

std::string Window::title() const {
  const char* t = gtk_window_get_title(gtk_window());
  return t ? t : "";
}
bool Window::is_visible() const { return gtk_widget_get_visible(host_->window); }
bool Window::is_minimized() const {
  GdkWindow* gdk = gtk_widget_get_window(host_->window);
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}
bool Window::is_maximized() const { return gtk_window_is_maximized(gtk_window()); }
bool Window::is_focused() const { return host_->focused; }
int Window::scale_factor() const { return gtk_widget_get_scale_factor(host_->window); }
std::pair<int, int> Window::inner_size() const {
  int w = 0;
  int h = 0;
  gtk_window_get_size(gtk_window(), &w, &h);
  return {w, h};
}
std::pair<int, int> Window::outer_position() const {
  int x = 0;
  int y = 0;
  gtk_window_get_position(gtk_window(), &x, &y);
  return {x, y};
}
std::string Window::url() const {
  const char* uri = webkit_web_view_get_uri(host_->view);
  return uri ? uri : "";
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
      eprint("single instance: " + claimed.error() + "\n");
      if (claimed.error().starts_with("the running instance")) {
        // Someone runs; never start a second window beside it.
        std::fflush(nullptr);
        ::_exit(0);
      }
    } else if (!claimed->has_value()) {
      std::fflush(nullptr);
      ::_exit(0);
    } else {
      instance = std::move(**claimed);
    }
  }

  auto sandbox_check = start_sandbox_check();
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");

  auto app = std::shared_ptr<App>(new App());
  auto& s = *app->state_;
  s.self = app.get();
  s.config = std::move(config);
  s.args = std::move(args);
  s.plugins = {core_app_plugin(), core_event_plugin(), core_window_plugin(), core_webview_plugin()};
  for (auto& p : plugins_) s.plugins.push_back(std::move(p));
  s.single_instance = std::move(single_instance_);
  s.setup = std::move(setup_);
  s.window_event = std::move(window_event_);
  s.invoke = std::move(invoke_);
  s.instance = std::move(instance);
  set_default_icon(s.config);
  s.context = make_context(s, sandbox_check);

  if (s.instance) {
    s.instance_source = g_unix_fd_add(
        s.instance->listen_fd(), G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
          auto& s = *static_cast<App::State*>(data);
          auto message = s.instance->receive();
          if (message && s.single_instance) {
            run_guarded("single instance", [&] { s.single_instance(*s.self, message->args, message->cwd); });
          }
          return G_SOURCE_CONTINUE;
        },
        &s);
  }
  return app;
}

// ---- App -------------------------------------------------------------------------------

App::App() : state_(std::make_unique<State>()) {}

App::~App() {
  if (state_->instance_source != 0) g_source_remove(state_->instance_source);
}

App::State* App::state_for_framework() { return state_.get(); }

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

Result<Window*> App::create_window(const WindowConfig& wc) {
  auto& s = *state_;
  if (wc.label.empty()) return fail("a window needs a label");
  if (window(wc.label) != nullptr) return fail("a window with the label '" + wc.label + "' already exists");

  auto host = std::make_unique<WebviewHost>();
  host->app = this;
  host->config = wc;
  host->token = new_bridge_token();
  WebviewHost* h = host.get();

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allow_pattern = std::string(kAppOrigin) + "/*";
  const gchar* allow[] = {allow_pattern.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(h->token, wc.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_page_message), h);

  h->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, "user-content-manager",
                                         content, "is-controlled-by-automation",
                                         s.config.allow_automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_signal_connect(h->view, "load-changed", G_CALLBACK(on_load_changed), h);
  g_signal_connect(h->view, "script-dialog", G_CALLBACK(on_script_dialog), h);
  g_signal_connect(h->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), h);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  h->window = window;
  GtkWindow* gw = GTK_WINDOW(window);
  gtk_window_set_title(gw, wc.title.c_str());
  gtk_window_set_default_size(gw, wc.width, wc.height);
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
                     auto& s = *host.app->state_for_framework();
                     Window* w = host.app->window(host.config.label);
                     WindowEvent event{WindowEvent::Kind::CloseRequested};
                     if (w && s.window_event) run_guarded("window event", [&] { s.window_event(*w, event); });
                     return event.close_prevented;
                   }),
                   h);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto& host = *static_cast<WebviewHost*>(data);
                     host.focused = true;
                     if (Window* w = host.app->window(host.config.label)) host.app->notify_window(*w, true);
                     return FALSE;
                   }),
                   h);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto& host = *static_cast<WebviewHost*>(data);
                     host.focused = false;
                     if (Window* w = host.app->window(host.config.label)) host.app->notify_window(*w, false);
                     return FALSE;
                   }),
                   h);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto& host = *static_cast<WebviewHost*>(data);
                     host.page->fetch_add(1);
                     host.app->forget_window(host.config.label);
                   }),
                   h);

  const std::string url = std::string(kAppOrigin) + "/" + (wc.url.starts_with('/') ? wc.url.substr(1) : wc.url);
  webkit_web_view_load_uri(h->view, url.c_str());
  gtk_widget_show(GTK_WIDGET(h->view));
  if (wc.visible) {
    gtk_widget_show(window);
    if (wc.focus) gtk_window_present(gw);
  }
  s.windows.push_back(std::make_unique<Window>(std::move(host)));
  return s.windows.back().get();
}

void App::notify_window(Window& window, bool focused) {
  auto& s = *state_;
  WindowEvent event{focused ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused};
  if (s.window_event) run_guarded("window event", [&] { s.window_event(window, event); });
}

void App::forget_window(const std::string& label) {
  auto& s = *state_;
  for (auto it = s.windows.begin(); it != s.windows.end(); ++it) {
    if ((*it)->label() != label) continue;
    WindowEvent event{WindowEvent::Kind::Destroyed};
    if (s.window_event) run_guarded("window event", [&] { s.window_event(**it, event); });
    // Freed after the destroy signal has finished with the host.
    run_on_main([w = std::shared_ptr<Window>(std::move(*it))] {});
    s.windows.erase(it);
    return;
  }
}

void App::emit(const std::string& event, const Json& payload) {
  run_on_main([self = shared_from_this(), script = event_script(event, payload)] {
    for (auto& w : self->state_->windows) send_to_page(w->host(), script);
  });
}

void App::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  run_on_main([self = shared_from_this(), label, script = event_script(event, payload)] {
    if (Window* w = self->window(label)) send_to_page(w->host(), script);
  });
}

void App::exit(int code) {
  run_on_main([self = shared_from_this(), code] {
    self->state_->exit_code = code;
    gtk_main_quit();
  });
}

void App::restart() {
  run_on_main([self = shared_from_this()] {
    self->state_->restart = true;
    self->state_->exit_code = 0;
    gtk_main_quit();
  });
}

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
    if (failed || !setup) {
      std::fflush(nullptr);
      ::_exit(101);
    }
  });
  set_main_loop_running(true);
  gtk_main();
  set_main_loop_running(false);
  if (s.run_handler) s.run_handler(*this, RunEvent{RunEvent::Kind::Exit, s.exit_code});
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

}  // namespace tallowick::framework
