// The WebKit settings and environment that the program's windows are made
// with, in one place, so that the window benchmark's floor
// (bench/webview_floor.cpp) is made with the same and measures only what the
// program adds to them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace tallowick::framework {

// What WebKit's helper processes read from the environment they inherit from
// this one. Runs before gtk_init, while no thread reads the environment.
void set_web_process_environment();

// Opens the display. The windows paint without GL, so GTK is kept from
// loading GL for the display (Mesa's software renderer with its threads, a
// tenth of a second and a few MiB at every start); children started later do
// not inherit that choice. False when the display cannot be opened.
bool open_display();

// WebKit's process sandbox needs bubblewrap to work here; some machines (for
// example some containers) do not allow its namespaces. Making them takes a
// while, so the check starts before the display is opened and is waited for
// only when the web context needs its answer.
std::optional<platform::Child> start_sandbox_check();
// Waits for the check's answer.
bool sandbox_works(std::optional<platform::Child>& check);

// The folder of the program's extension of WebKit's web processes (see
// web_process_extension.cpp): `web-process` beside the running executable.
std::filesystem::path web_process_extension_dir();

// A web context with its data under the user's data and cache folders named
// `identifier`, the cache model of one application whose files come from
// memory, the page's languages from the user's locale settings, the process
// sandbox when `sandbox_check` succeeded, and the web process extension from
// `extension_dir` when that folder is there.
WebKitWebContext* new_web_context(const std::string& identifier, std::optional<platform::Child>& sandbox_check,
                                  const std::filesystem::path& extension_dir);

// A view of `context` that paints without compositing.
WebKitWebView* new_web_view(WebKitWebContext* context, WebKitUserContentManager* content, bool automation);

}  // namespace tallowick::framework
