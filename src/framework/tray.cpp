#include "framework/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "framework/app.h"
#include "framework/app_state.h"
#include "framework/main_thread.h"
#include "platform/session_bus.h"

namespace tallowick::framework {

// Lives until the program ends: the signal handlers hold a plain pointer.
struct TrayState {
  App* app = nullptr;
  TraySpec spec;
  GtkWidget* menu = nullptr;
  AppIndicator* indicator = nullptr;
  GtkStatusIcon* status_icon = nullptr;
};

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemId = "tray-item-id";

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

Result<void> show_status_icon(TrayState& tray, GdkPixbuf* icon) {
  tray.status_icon = gtk_status_icon_new_from_pixbuf(icon);
  if (tray.status_icon == nullptr) return fail("cannot create the tray icon");
  gtk_status_icon_set_tooltip_text(tray.status_icon, tray.spec.tooltip.c_str());
  gtk_status_icon_set_title(tray.status_icon, tray.spec.tooltip.c_str());
  g_signal_connect(tray.status_icon, "button-press-event", G_CALLBACK(on_button_press), &tray);
  g_signal_connect(tray.status_icon, "button-release-event", G_CALLBACK(on_button_release), &tray);
  g_signal_connect(tray.status_icon, "popup-menu", G_CALLBACK(on_popup_menu), &tray);
  gtk_status_icon_set_visible(tray.status_icon, TRUE);
  return ok();
}
G_GNUC_END_IGNORE_DEPRECATIONS

// A StatusNotifierItem names its icon; the host loads it from a folder that
// the item gives, so the icon is written there as a PNG file.
Result<void> show_indicator(TrayState& tray, GdkPixbuf* icon, const std::string& icon_name) {
  const std::string folder = std::string(g_get_user_runtime_dir()) + "/" + icon_name + "-tray";
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return fail("cannot create the tray icon's folder " + folder);
  GError* error = nullptr;
  if (!gdk_pixbuf_save(icon, (folder + "/" + icon_name + ".png").c_str(), "png", &error, nullptr)) {
    std::string text = std::string("cannot write the tray icon: ") + error->message;
    g_error_free(error);
    return fail(text);
  }
  tray.indicator = app_indicator_new_with_path(tray.spec.id.c_str(), icon_name.c_str(),
                                               APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
  if (tray.indicator == nullptr) return fail("cannot create the tray icon");
  app_indicator_set_title(tray.indicator, tray.spec.tooltip.c_str());
  app_indicator_set_menu(tray.indicator, GTK_MENU(tray.menu));
  app_indicator_set_status(tray.indicator, APP_INDICATOR_STATUS_ACTIVE);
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
  auto shown = platform::session_bus_service_running(kWatcher) ? show_indicator(*tray, icon, s.config.identifier)
                                                               : show_status_icon(*tray, icon);
  g_object_unref(icon);
  if (!shown) return shown;
  s.tray = std::move(tray);
  return ok();
}

bool set_tray_tooltip(App& app, const std::string& text) {
  auto& s = state_of(app);
  if (!s.tray) return false;
  if (s.tray->indicator != nullptr) app_indicator_set_title(s.tray->indicator, text.c_str());
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (s.tray->status_icon != nullptr) gtk_status_icon_set_tooltip_text(s.tray->status_icon, text.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  return true;
}

}  // namespace tallowick::framework
