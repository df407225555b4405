// The floor under the window benchmark: a bare WebKitGTK view in a GTK
// window, with WebKit's process sandbox on as in the program, that loads a
// page of one line and writes "first-paint" to standard error at its first
// frame, the same trace the program writes, in a window of the program's main
// window's size. What the program takes beyond this is its own.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><body><p>Tallowick</p><script>"
    "requestAnimationFrame(() => requestAnimationFrame(() => webkit.messageHandlers.painted.postMessage(1)));"
    "</script></body></html>";

void on_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  std::fputs("first-paint\n", stderr);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(context, std::getenv("TALLOWICK_FLOOR_NO_SANDBOX") == nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "painted");
  g_signal_connect(content, "script-message-received::painted", G_CALLBACK(on_painted), nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_main();
  return 0;
}
