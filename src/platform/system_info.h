// Facts about the machine.
#pragma once

#include <string>

namespace tallowick::platform {

// The short name of this machine's operating system, e.g. "linux".
std::string os_name();
// The processor architecture as uname reports it, e.g. "x86_64".
std::string machine_arch();

}  // namespace tallowick::platform
