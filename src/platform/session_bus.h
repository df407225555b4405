// The user's session bus (D-Bus), where the desktop's services answer:
// notifications, the file manager, the tray's host. Every exchange opens a
// connection of its own and closes it again, so nothing is left waiting on a
// bus that has gone.
#pragma once

#include <string>

namespace tallowick::platform {

// Whether a service of that name runs on the session bus now.
bool session_bus_service_running(const std::string& name);

// Whether it runs or the bus would start it on the first call. False
// without a session bus.
bool session_bus_service_available(const std::string& name);

}  // namespace tallowick::platform
