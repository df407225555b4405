// The messages between a window's page and the framework: the page's bridge
// messages with their answers, calls sent to the page, and the webview's
// own signals that concern the page (loads, script dialogs, a crashed web
// process). Main thread only.
#pragma once

#include "framework/bridge.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace tallowick::framework {

struct WebviewHost;

// Connects the page's messages (received through `content`) and the signals
// of the host's webview.
void attach_page_handlers(WebviewHost& host, WebKitUserContentManager* content);

// Runs `call` in the page now when its bridge is ready, else once it is.
void send_to_page(WebviewHost& host, PageCall call);

}  // namespace tallowick::framework
