// Desktop notifications through the freedesktop notification service on the
// session bus.
#pragma once

#include <string>

#include "core/result.h"

namespace tallowick::platform {

struct DesktopNotification {
  std::string app_name;
  std::string summary;
  std::string body;
};

// Hands the notification to the service without waiting for it to show.
// Errors: no session bus. A bus without a notification service takes the
// call all the same; nothing shows.
Result<void> send_desktop_notification(const DesktopNotification& notification);

}  // namespace tallowick::platform
