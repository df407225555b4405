#include "framework/file_drop.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "framework/bridge.h"
#include "framework/page_messages.h"
#include "framework/webview_host.h"

namespace tallowick::framework {

namespace {

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }
// A browser's link: the URI, a line end and the link's title.
GdkAtom netscape_url() { return gdk_atom_intern_static_string("_NETSCAPE_URL"); }

// The form in which a drag from another program offers files or a link (the
// forms the webview would load), or GDK_NONE. Drags that start in the
// program's own pages stay the webview's: it never loads those.
GdkAtom taken_form(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return GDK_NONE;
  GdkAtom form = GDK_NONE;
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    const GdkAtom offered = GDK_POINTER_TO_ATOM(t->data);
    if (offered == uri_list()) return offered;
    if (offered == netscape_url()) form = offered;
  }
  return form;
}

std::vector<std::string> dropped_uris(GtkSelectionData* selection) {
  std::vector<std::string> out;
  if (gtk_selection_data_get_target(selection) == uri_list()) {
    gchar** uris = gtk_selection_data_get_uris(selection);
    for (gchar** uri = uris; uris != nullptr && *uri != nullptr; ++uri) out.emplace_back(*uri);
    g_strfreev(uris);
    return out;
  }
  const guchar* data = gtk_selection_data_get_data(selection);
  const gint length = gtk_selection_data_get_length(selection);
  if (data == nullptr || length <= 0) return out;
  const std::string text(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  out.push_back(text.substr(0, text.find_first_of("\r\n")));
  return out;
}

// Handlers run before the webview's own, and a handled signal stops there.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (taken_form(context) == GDK_NONE) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  const GdkAtom form = taken_form(context);
  if (form == GDK_NONE) return FALSE;
  auto& host = *static_cast<WebviewHost*>(data);
  host.drop_position = {x, y};
  host.taking_drop = true;
  gtk_drag_get_data(widget, context, form, time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                           guint, guint time, gpointer data) {
  auto& host = *static_cast<WebviewHost*>(data);
  if (!host.taking_drop) return;
  host.taking_drop = false;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  Json paths = Json::array();
  for (const auto& uri : dropped_uris(selection)) {
    // Only local files have a path; anything else is left out.
    if (gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr)) {
      paths.push_back(std::string(path));
      g_free(path);
    }
  }
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  if (paths.empty()) return;
  Json payload = Json::object();
  payload["paths"] = std::move(paths);
  payload["position"] = Json{{"x", host.drop_position.first}, {"y", host.drop_position.second}};
  send_to_page(host, event_call(kDragDropEvent, payload));
}

}  // namespace

void take_file_drops(WebviewHost& host) {
  GtkWidget* view = GTK_WIDGET(host.view);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), &host);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &host);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &host);
}

}  // namespace tallowick::framework
