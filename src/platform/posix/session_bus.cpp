/*
 * Talks to the session D-Bus over private connections. open_session_bus opens them, and
 * BusConnectionClose closes and releases them when a BusConnection goes. Questions to the bus
 * daemon go through ask_bus with a two-second time-out, and any failure there reads as false, not
 * as an error. session_bus_service_running checks only for a current owner.
 * session_bus_service_available also accepts names the bus can start on demand. Each check opens
 * and closes its own connection.
 */
#include "platform/session_bus.h"

#include <string_view>

#include "platform/posix/session_bus_connection.h"

namespace tallowick::platform {

namespace {

// In milliseconds, per daemon call; a silent daemon makes a check answer false after two seconds.
constexpr int kQueryTimeoutMs = 2000;

// Takes ownership of `error` and frees it; the message is copied into the string first. A null
// error gives "unknown error".
std::string error_text(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// The answer of a bus method of the bus itself, or none.
GVariant* ask_bus(GDBusConnection* bus, const char* method, GVariant* body, const char* reply_type) {
  // GDBus checks the reply against reply_type. The error goes to nullptr, so callers see only a
  // null reply on any failure.
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     method, body, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                     kQueryTimeoutMs, nullptr, nullptr);
}

bool has_owner(GDBusConnection* bus, const std::string& name) {
  // The floating tuple made by g_variant_new is consumed by the call.
  GVariant* reply = ask_bus(bus, "NameHasOwner", g_variant_new("(s)", name.c_str()), "(b)");
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

bool activatable(GDBusConnection* bus, const std::string& name) {
  GVariant* reply = ask_bus(bus, "ListActivatableNames", nullptr, "(as)");
  if (reply == nullptr) return false;
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  bool found = false;
  const char* each = nullptr;
  while (!found && g_variant_iter_next(names, "&s", &each)) found = name == each;
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return found;
}

}  // namespace

void BusConnectionClose::operator()(GDBusConnection* c) const {
  // Close errors are ignored; the reference is dropped either way.
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
}

Result<BusConnection> open_session_bus() {
  GError* error = nullptr;
  // g_autofree frees the address on every return path.
  g_autofree char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) return fail("no session bus: " + error_text(error));
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) return fail("no session bus: " + error_text(error));
  // A bus that goes away must never end this process.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return BusConnection(bus);
}

Result<void> send_without_reply(GDBusConnection* bus, const char* service, const char* path, const char* interface,
                                const char* method, GVariant* body) {
  GDBusMessage* message = g_dbus_message_new_method_call(service, path, interface, method);
  // A floating body is consumed here, which is why callers pass ownership.
  g_dbus_message_set_body(message, body);
  g_dbus_message_set_flags(message, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
  GError* error = nullptr;
  // Because of &&, the flush runs only after a successful send. It pushes the message out before
  // the caller can close the connection, and an error from either step is reported.
  const bool sent = g_dbus_connection_send_message(bus, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, &error) &&
                    g_dbus_connection_flush_sync(bus, nullptr, &error);
  g_object_unref(message);
  if (!sent) return fail(error_text(error));
  return ok();
}

bool session_bus_service_running(const std::string& name) {
  auto bus = open_session_bus();
  // A bus that cannot be opened answers false, the same as an unowned name.
  return bus && has_owner(bus->get(), name);
}

bool session_bus_service_available(const std::string& name) {
  auto bus = open_session_bus();
  // The activatable list is asked for only when the name has no current owner.
  return bus && (has_owner(bus->get(), name) || activatable(bus->get(), name));
}

}  // namespace tallowick::platform
