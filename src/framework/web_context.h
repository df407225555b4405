// The web context that every window's webview shares: its settings (see
// webview_settings.h), the two URI schemes and, in test builds, automation.
#pragma once

#include <optional>

#include "platform/process.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace tallowick::framework {

struct AppState;

WebKitWebContext* make_context(AppState& s, std::optional<platform::Child>& sandbox_check);

}  // namespace tallowick::framework
