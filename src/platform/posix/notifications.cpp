/*
 * Sends a desktop notification by calling Notify on the freedesktop notification service over the
 * session bus, without waiting for a reply. A failure to open the bus is returned as the error.
 * The call passes empty action and hint lists.
 */
#include "platform/notifications.h"

#include "platform/posix/session_bus_connection.h"

namespace tallowick::platform {

Result<void> send_desktop_notification(const DesktopNotification& n) {
  auto bus = open_session_bus();
  if (!bus) return fail(std::move(bus).error());
  GVariantBuilder actions;
  // Both arrays stay empty, so the notification asks for no buttons and carries no hints.
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // app name, replaces id, icon, summary, body, actions, hints, expiry (-1:
  // the server's default)
  GVariant* body = g_variant_new("(susssasa{sv}i)", n.app_name.c_str(), 0u, "", n.summary.c_str(), n.body.c_str(),
                                 &actions, &hints, -1);
  return send_without_reply(bus->get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                            "org.freedesktop.Notifications", "Notify", body);
}

}  // namespace tallowick::platform
