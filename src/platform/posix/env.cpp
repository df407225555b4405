/*
 * Reads and sets process environment variables, with one reader that drops values that are not
 * valid UTF-8.
 */
#include "platform/env.h"

#include <cstdlib>

#include "core/text.h"

namespace tallowick::platform {

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_var_utf8(const char* name) {
  auto value = env_var(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// Replaces any value already set; the result of setenv is ignored.
void set_env_var(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

}  // namespace tallowick::platform
