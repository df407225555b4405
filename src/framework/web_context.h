// The web context that every window's webview shares: its data folders, the
// process sandbox, the two URI schemes and, in test builds, automation.
#pragma once

#include <optional>

#include "platform/process.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace tallowick::framework {

struct AppState;

// WebKit's process sandbox needs bubblewrap to work here; some machines (for
// example some containers) do not allow its namespaces. Making them takes a
// while, so the check starts before the display is opened and is waited for
// only when the web context needs its answer.
std::optional<platform::Child> start_sandbox_check();

// What WebKit's helper processes read from the environment they inherit from
// this one. Runs before gtk_init, while no thread reads the environment.
void set_web_process_environment();

WebKitWebContext* make_context(AppState& s, std::optional<platform::Child>& sandbox_check);

}  // namespace tallowick::framework
