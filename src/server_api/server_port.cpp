/*
 * Finds the first API_PORT assignment in an env text and parses its value as a port.
 */
#include "server_api/server_port.h"

#include "core/text.h"

namespace tallowick {

std::optional<std::uint16_t> api_port_from_env_text(std::string_view text) {
  constexpr std::string_view prefix = "API_PORT=";
  for (const std::string_view line : text_lines(text)) {
    const std::string_view trimmed = trim(line);
    if (!trimmed.starts_with(prefix)) continue;
    // White space after "=" is trimmed too, so "API_PORT= 9000" gives 9000.
    std::string_view digits = trim(trimmed.substr(prefix.size()));
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t port = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Checked after each digit, so the value never wraps: "99999999999999999999" stops at its
      // fifth digit, 99999.
      if (port > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
  }
  return std::nullopt;
}

}  // namespace tallowick
