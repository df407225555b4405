// tallowick-test-drag-source FILE: a small window titled "drag source" that
// offers FILE for dragging, as a file manager does, for the tests that drop
// files on the program's window. It writes "accepted" on standard output once
// a drop target under the pointer has accepted the drag.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

std::string file_uri;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gchar* uris[] = {file_uri.data(), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

void on_drag_begin(GtkWidget*, GdkDragContext* context, gpointer) {
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* context = static_cast<GdkDragContext*>(data);
        if (gdk_drag_context_get_selected_action(context) == 0) return G_SOURCE_CONTINUE;
        std::puts("accepted");
        std::fflush(stdout);
        return G_SOURCE_REMOVE;
      },
      context);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) return 2;
  gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
  if (uri == nullptr) return 2;
  file_uri = uri;
  g_free(uri);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 100, 100);
  gtk_window_move(GTK_WINDOW(window), 1160, 100);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new("file"));
  gtk_container_add(GTK_CONTAINER(window), area);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
  g_signal_connect(area, "drag-begin", G_CALLBACK(on_drag_begin), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
