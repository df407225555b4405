// A connection of its own to the session bus, closed when it goes: for the
// layer's files only.
#pragma once

#include <gio/gio.h>

#include <memory>

#include "core/result.h"

namespace tallowick::platform {

struct BusConnectionClose {
  void operator()(GDBusConnection* c) const;
};
using BusConnection = std::unique_ptr<GDBusConnection, BusConnectionClose>;

// Errors: no session bus, or it does not answer.
Result<BusConnection> open_session_bus();

// Sends a call that expects no answer and flushes it out. `body` is floating
// or owned; it is consumed.
Result<void> send_without_reply(GDBusConnection* bus, const char* service, const char* path, const char* interface,
                                const char* method, GVariant* body);

}  // namespace tallowick::platform
