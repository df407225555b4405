// tallowick-test-drag-source [--as TYPE] VALUE: a small window titled "drag
// source" that offers a drag, for the tests that drop things on the
// program's window. Without --as it offers the file VALUE as a file manager
// does (text/uri-list); with it, the bytes of VALUE as TYPE alone, as other
// programs do (a browser's link, a terminal's text). It writes "accepted" on
// standard output once a drop target under the pointer has accepted the drag,
// and "ended" once the drag is over (dropped and finished, or given up).
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string offered_type = "text/uri-list";
std::string offered_bytes;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gtk_selection_data_set(data, gdk_atom_intern(offered_type.c_str(), FALSE), 8,
                         reinterpret_cast<const guchar*>(offered_bytes.data()), static_cast<gint>(offered_bytes.size()));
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

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) {
  std::puts("ended");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc == 4 && std::strcmp(argv[1], "--as") == 0) {
    offered_type = argv[2];
    offered_bytes = argv[3];
  } else if (argc == 2) {
    gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
    if (uri == nullptr) return 2;
    offered_bytes = std::string(uri) + "\r\n";
    g_free(uri);
  } else {
    return 2;
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 100, 100);
  gtk_window_move(GTK_WINDOW(window), 1160, 100);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(window), area);
  GtkTargetEntry target{offered_type.data(), 0, 0};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK));
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
  g_signal_connect(area, "drag-begin", G_CALLBACK(on_drag_begin), nullptr);
  g_signal_connect(area, "drag-end", G_CALLBACK(on_drag_end), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
