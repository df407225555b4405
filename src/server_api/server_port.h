// The port a workspace's server listens on, as its `.env` names it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tallowick {

// The port of a workspace whose `.env` names none.
inline constexpr std::uint16_t kDefaultServerPort = 18900;

// The port of the first line that begins (after white space) with
// "API_PORT=": an optional "+" and decimal digits up to 65535; anything else
// on that line gives none, and no later line counts.
std::optional<std::uint16_t> api_port_from_env_text(std::string_view text);

}  // namespace tallowick
