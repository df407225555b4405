// Text in other character sets.
#pragma once

#include <string>
#include <string_view>

namespace tallowick::platform {

// `bytes` in the character set `charset` (a label as a Content-Type header
// gives it, any letter case) as UTF-8. Bytes that do not decode become
// U+FFFD. An empty label, a UTF-8 one and a label that names no character set
// this system knows all decode as UTF-8. As browsers do, the labels of
// ISO-8859-1 and ASCII decode as windows-1252.
std::string decode_to_utf8(std::string_view bytes, std::string_view charset);

}  // namespace tallowick::platform
