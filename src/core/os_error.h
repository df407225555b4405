// Operating-system error texts in one form: "<message> (os error <code>)".
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace tallowick {

std::string os_error_text(int errnum);

// For errors of the system category the same form as above; any other
// category gives its own message.
std::string os_error_text(const std::error_code& ec);

// The text of the current errno.
std::string last_os_error_text();

// Whether `text` ends in the form above with this code.
bool is_os_error(std::string_view text, int errnum);

}  // namespace tallowick
