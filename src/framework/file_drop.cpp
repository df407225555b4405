#include "framework/file_drop.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/json.h"
#include "framework/bridge.h"
#include "framework/page_messages.h"
#include "framework/webview_host.h"

namespace tallowick::framework {

namespace {

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag from another program that offers files. Drags that start in the
// program's own pages (a link, a picture) stay the webview's.
bool carries_files(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
  }
  return false;
}

// Handlers run before the webview's own, and a handled signal stops there.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!carries_files(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  if (!carries_files(context)) return FALSE;
  auto& host = *static_cast<WebviewHost*>(data);
  host.drop_position = {x, y};
  host.taking_drop = true;
  gtk_drag_get_data(widget, context, uri_list(), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                           guint, guint time, gpointer data) {
  auto& host = *static_cast<WebviewHost*>(data);
  if (!host.taking_drop) return;
  host.taking_drop = false;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  Json paths = Json::array();
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (gchar** uri = uris; uris != nullptr && *uri != nullptr; ++uri) {
    // Only local files have a path; anything else is left out.
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.push_back(std::string(path));
      g_free(path);
    }
  }
  g_strfreev(uris);
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  if (paths.empty()) return;
  Json payload = Json::object();
  payload["paths"] = std::move(paths);
  payload["position"] = Json{{"x", host.drop_position.first}, {"y", host.drop_position.second}};
  send_to_page(host, event_script(kDragDropEvent, payload));
}

}  // namespace

void take_file_drops(WebviewHost& host) {
  GtkWidget* view = GTK_WIDGET(host.view);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), &host);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &host);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &host);
}

}  // namespace tallowick::framework
