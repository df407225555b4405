// The floor under the window benchmark: a WebKitGTK view in a GTK window of
// the program's main window's size, made with the program's own WebKit
// settings and environment (the same functions make them), that loads a page
// of one line and writes "first-paint" to standard error at its first frame,
// the same trace the program writes. What the program takes beyond this is
// its own.
//
// With --webkit-defaults the view keeps WebKit's own settings (compositing,
// painting threads, the default cache model) instead: the floor of a bare
// WebKitGTK window, for reference. With --through-scheme the view keeps the
// program's settings and its page comes through a URI scheme of its own, as
// the program's interface comes through its asset protocol: what that way of
// loading costs by itself.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

#include "framework/webview_settings.h"

namespace {

constexpr const char* kPage =
    "<!doctype html><html><body><p>Tallowick</p><script>"
    "requestAnimationFrame(() => requestAnimationFrame(() => webkit.messageHandlers.painted.postMessage(1)));"
    "</script></body></html>";

// The page from memory with a status and a content type, as the program
// answers its own requests.
void on_floor_scheme(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, -1, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(kPage)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "text/html");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  std::fputs("first-paint\n", stderr);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  namespace fw = tallowick::framework;
  const bool webkit_defaults = argc > 1 && std::strcmp(argv[1], "--webkit-defaults") == 0;
  const bool through_scheme = argc > 1 && std::strcmp(argv[1], "--through-scheme") == 0;
  if (!webkit_defaults) fw::set_web_process_environment();
  auto sandbox_check = fw::start_sandbox_check();
  if (webkit_defaults) {
    gtk_init(&argc, &argv);
  } else if (!fw::open_display()) {
    return 1;
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "painted");
  g_signal_connect(content, "script-message-received::painted", G_CALLBACK(on_painted), nullptr);
  WebKitWebView* view = nullptr;
  if (webkit_defaults) {
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_sandbox_enabled(context, fw::sandbox_works(sandbox_check));
    view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  } else {
    WebKitWebContext* context = fw::new_web_context("webview-floor", sandbox_check, TALLOWICK_WEB_PROCESS_DIR);
    view = fw::new_web_view(context, content, false);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  if (through_scheme) {
    webkit_web_context_register_uri_scheme(webkit_web_view_get_context(view), "floor", on_floor_scheme, nullptr,
                                           nullptr);
    webkit_web_view_load_uri(view, "floor://localhost/");
  } else {
    webkit_web_view_load_html(view, kPage, "about:blank");
  }
  gtk_main();
  return 0;
}
