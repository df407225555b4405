/*
 * Reports a fixed operating system name and the machine architecture that uname gives, or
 * "unknown" when uname fails.
 */
#include "platform/system_info.h"

#include <sys/utsname.h>

namespace tallowick::platform {

std::string os_name() { return "linux"; }

std::string machine_arch() {
  utsname info{};
  if (::uname(&info) != 0) return "unknown";
  return info.machine;
}

}  // namespace tallowick::platform
