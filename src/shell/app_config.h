// The program's built-in application configuration.
#pragma once

#include "framework/config.h"

namespace tallowick {

inline constexpr const char* kAppVersion = "1.27.5";
inline constexpr const char* kAppIdentifier = "com.tallowick.dunmarrow";
inline constexpr const char* kProductName = "Tallowick Desktop";

// The content-security policy of the interface's pages.
extern const char* const kContentSecurityPolicy;

framework::AppConfig build_app_config();

}  // namespace tallowick
