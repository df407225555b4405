#include "framework/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "framework/app.h"
#include "framework/app_state.h"
#include "framework/main_thread.h"
#include "platform/file_io.h"
#include "platform/session_bus.h"
#include "platform/shared_library.h"

namespace tallowick::framework {

// Lives until the program ends: the signal handlers hold a plain pointer.
struct TrayState {
  App* app = nullptr;
  TraySpec spec;
  GtkWidget* menu = nullptr;
  AppIndicator* indicator = nullptr;
  std::string icon_name;
  std::string icon_folder;
  bool registered = false;
  int remakes = 0;
  // The session bus connection that the indicator library shares.
  GDBusConnection* bus = nullptr;
  GtkStatusIcon* status_icon = nullptr;
};

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemId = "tray-item-id";
// How long the item may take to register with the desktop's watcher before
// it is made anew.
constexpr unsigned kRegisterSeconds = 5;
constexpr int kRemakesMax = 3;

struct Indicator {
  decltype(&app_indicator_get_type) get_type = nullptr;
  decltype(&app_indicator_set_title) set_title = nullptr;
  decltype(&app_indicator_set_menu) set_menu = nullptr;
  decltype(&app_indicator_set_status) set_status = nullptr;
};

// The indicator library, opened where a watcher is there to show its item.
const Result<Indicator>& indicator_library() {
  static const Result<Indicator> library = platform::library_table<Indicator>([](Indicator& f) {
    return platform::open_shared_library(
        "libayatana-appindicator3.so.1", {platform::library_function("app_indicator_get_type", f.get_type),
                                          platform::library_function("app_indicator_set_title", f.set_title),
                                          platform::library_function("app_indicator_set_menu", f.set_menu),
                                          platform::library_function("app_indicator_set_status", f.set_status)});
  });
  return library;
}

// For code that runs only once an indicator has been made.
const Indicator& indicator() { return *indicator_library(); }

void on_item_activated(GtkMenuItem* item, gpointer data) {
  auto* tray = static_cast<TrayState*>(data);
  const std::string id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemId));
  if (tray->spec.on_item) guard_main_thread("tray menu", [&] { tray->spec.on_item(*tray->app, id); });
}

void clicked(TrayState* tray, TrayClick click) {
  if (tray->spec.on_click) guard_main_thread("tray icon", [&] { tray->spec.on_click(*tray->app, click); });
}

gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  if (event->button == 1 && event->type == GDK_2BUTTON_PRESS) clicked(static_cast<TrayState*>(data), TrayClick::LeftDoubleClick);
  return FALSE;  // the right button's press opens the menu
}

gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  if (event->button == 1) clicked(static_cast<TrayState*>(data), TrayClick::LeftRelease);
  return FALSE;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
  auto* tray = static_cast<TrayState*>(data);
  gtk_menu_popup(GTK_MENU(tray->menu), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

void show_status_icon(TrayState& tray, GdkPixbuf* icon) {
  tray.status_icon = gtk_status_icon_new_from_pixbuf(icon);
  gtk_status_icon_set_tooltip_text(tray.status_icon, tray.spec.tooltip.c_str());
  gtk_status_icon_set_title(tray.status_icon, tray.spec.tooltip.c_str());
  g_signal_connect(tray.status_icon, "button-press-event", G_CALLBACK(on_button_press), &tray);
  g_signal_connect(tray.status_icon, "button-release-event", G_CALLBACK(on_button_release), &tray);
  g_signal_connect(tray.status_icon, "popup-menu", G_CALLBACK(on_popup_menu), &tray);
  gtk_status_icon_set_visible(tray.status_icon, TRUE);
}
G_GNUC_END_IGNORE_DEPRECATIONS

// The library's item with its fallback turned off. Where the watcher is there
// but the item does not register, the library would stand in a status icon
// of its own; the tray makes the item anew instead (check_registered), and
// the library's fallback reads past the end of the icon theme's search path
// (a crash under AddressSanitizer, undefined behaviour in any build).
void quiet_indicator_class_init(gpointer klass, gpointer) {
  auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
  indicator_class->fallback = [](AppIndicator*) -> GtkStatusIcon* { return nullptr; };
  indicator_class->unfallback = [](AppIndicator*, GtkStatusIcon*) {};
}

GType quiet_indicator_type() {
  static const GType type = [] {
    GTypeQuery parent{};
    g_type_query(indicator().get_type(), &parent);
    return g_type_register_static_simple(indicator().get_type(), "TallowickTrayItem", parent.class_size,
                                         quiet_indicator_class_init, parent.instance_size, nullptr, GTypeFlags{});
  }();
  return type;
}

void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
  static_cast<TrayState*>(data)->registered = connected;
}

bool make_indicator(TrayState& tray) {
  const std::string id = tray.remakes == 0 ? tray.spec.id : tray.spec.id + "_" + std::to_string(tray.remakes);
  // As app_indicator_new_with_path makes it, of the quiet type.
  tray.indicator = static_cast<AppIndicator*>(g_object_new(quiet_indicator_type(), "id", id.c_str(), "category",
                                                           "ApplicationStatus", "icon-name", tray.icon_name.c_str(),
                                                           "icon-theme-path", tray.icon_folder.c_str(), nullptr));
  if (tray.indicator == nullptr) return false;
  g_signal_connect(tray.indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection_changed), &tray);
  indicator().set_title(tray.indicator, tray.spec.tooltip.c_str());
  indicator().set_menu(tray.indicator, GTK_MENU(tray.menu));
  indicator().set_status(tray.indicator, APP_INDICATOR_STATUS_ACTIVE);
  return true;
}

// An item that has not registered in time may never do so: another is made,
// on the bus connection that is surely there by now, a few times at most so
// that a tray that refuses the item is not asked forever. The library keeps
// the old item's objects on the bus, so the new one has an id of its own;
// the old one is made passive, which a tray that comes back later hides.
gboolean check_registered(gpointer data) {
  auto& tray = *static_cast<TrayState*>(data);
  if (tray.registered || tray.remakes == kRemakesMax) return G_SOURCE_REMOVE;
  ++tray.remakes;
  g_signal_handlers_disconnect_by_data(tray.indicator, &tray);
  indicator().set_status(tray.indicator, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(tray.indicator);
  return make_indicator(tray) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// A StatusNotifierItem names its icon; the host loads it from a folder that
// the item gives, so the icon is written there as a PNG file.
Result<void> show_indicator(TrayState& tray, GdkPixbuf* icon, const std::string& icon_name) {
  if (const auto& library = indicator_library(); !library) return fail(library.error());
  tray.icon_name = icon_name;
  tray.icon_folder = std::string(g_get_user_runtime_dir()) + "/" + icon_name + "-tray";
  if (g_mkdir_with_parents(tray.icon_folder.c_str(), 0700) != 0)
    return fail("cannot create the tray icon's folder " + tray.icon_folder);
  GError* error = nullptr;
  g_autofree gchar* png = nullptr;
  gsize png_size = 0;
  if (!gdk_pixbuf_save_to_buffer(icon, &png, &png_size, "png", &error, nullptr)) {
    std::string text = std::string("cannot write the tray icon: ") + error->message;
    g_error_free(error);
    return fail(text);
  }
  // Put in place whatever stands at its name: a FIFO there would hold up the
  // start for good, and a link would take the icon out of the folder.
  if (auto written = platform::write_file_atomic(tray.icon_folder + "/" + icon_name + ".png",
                                                 std::string_view(png, png_size));
      !written) {
    return fail("cannot write the tray icon: " + written.error());
  }
  // The indicator library asks for the session bus and watches for the
  // desktop's watcher at once; when the watcher's answer comes first it uses
  // the connection it does not have yet and never registers. Connected
  // beforehand, its own request is answered first.
  tray.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!make_indicator(tray)) return fail("cannot create the tray icon");
  g_timeout_add_seconds(kRegisterSeconds, check_registered, &tray);
  return ok();
}

}  // namespace

Result<void> build_tray(App& app, TraySpec spec) {
  auto& s = state_of(app);
  if (s.tray) return fail("the tray exists already");
  GdkPixbuf* icon = app_icon(s.config);
  if (icon == nullptr) return fail("the application has no 32 x 32 icon for the tray");
  auto tray = std::make_shared<TrayState>();
  tray->app = &app;
  tray->spec = std::move(spec);
  tray->menu = gtk_menu_new();
  g_object_ref_sink(tray->menu);
  for (const auto& item : tray->spec.items) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    g_object_set_data_full(G_OBJECT(widget), kItemId, g_strdup(item.id.c_str()), g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(on_item_activated), tray.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), widget);
  }
  gtk_widget_show_all(tray->menu);
  Result<void> shown = ok();
  if (platform::session_bus_service_running(kWatcher)) {
    shown = show_indicator(*tray, icon, s.config.identifier);
  } else {
    show_status_icon(*tray, icon);
  }
  g_object_unref(icon);
  if (!shown) return shown;
  s.tray = std::move(tray);
  return ok();
}

bool set_tray_tooltip(App& app, const std::string& text) {
  auto& s = state_of(app);
  if (!s.tray) return false;
  // An item made anew later starts with it.
  s.tray->spec.tooltip = text;
  if (s.tray->indicator != nullptr) indicator().set_title(s.tray->indicator, text.c_str());
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (s.tray->status_icon != nullptr) gtk_status_icon_set_tooltip_text(s.tray->status_icon, text.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  return true;
}

bool tray_shown(App& app) {
  auto& s = state_of(app);
  if (!s.tray) return false;
  if (s.tray->registered) return true;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return s.tray->status_icon != nullptr && gtk_status_icon_get_visible(s.tray->status_icon) &&
         gtk_status_icon_is_embedded(s.tray->status_icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace tallowick::framework
