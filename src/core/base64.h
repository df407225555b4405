// Base64 (RFC 4648, standard alphabet, "=" padding, no line breaks).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tallowick {

std::string base64_encode(std::string_view bytes);
// None for text that is not Base64 (a foreign character, a bad length or
// padding).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tallowick
