// Texts handed to the system as C strings, which end at the first NUL. A
// path, a child's argument or an environment value holding one would name
// another file, or give the child another value, than the one asked for:
// such a text is refused, never cut short.
#pragma once

#include <string_view>

namespace tallowick::platform {

inline bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

inline constexpr std::string_view kPathHoldsNul = "the path holds a NUL character";
// Why a command refuses a value it would hand to a child.
inline constexpr std::string_view kValueForChildHoldsNul = "a value handed to a program cannot hold a NUL character";

}  // namespace tallowick::platform
