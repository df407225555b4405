// The process environment.
#pragma once

#include <optional>
#include <string>

namespace tallowick::platform {

// The raw value of a variable; none when it is not set.
std::optional<std::string> env_var(const char* name);
// The value when it is set and valid UTF-8; none otherwise.
std::optional<std::string> env_var_utf8(const char* name);
void set_env_var(const char* name, const std::string& value);

}  // namespace tallowick::platform
