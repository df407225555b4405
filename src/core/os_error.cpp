#include "core/os_error.h"

#include <cerrno>
#include <cstring>

namespace tallowick {

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in buf.
  const char* message = strerror_r(errnum, buf, sizeof buf);
  return std::string(message) + " (os error " + std::to_string(errnum) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return os_error_text(ec.value());
  }
  return ec.message();
}

std::string last_os_error_text() { return os_error_text(errno); }

bool is_os_error(std::string_view text, int errnum) {
  return text.ends_with(" (os error " + std::to_string(errnum) + ")");
}

}  // namespace tallowick
