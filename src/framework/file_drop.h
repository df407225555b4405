// Files dropped on a window. Left to the webview, a dropped file replaces the
// interface with the file itself; instead the framework takes drags that
// carry files and tells the window's page, with the event kDragDropEvent and
// the payload {"paths":[…],"position":{"x":…,"y":…}} (local paths, the drop
// point in the window's logical pixels). Other drags (text, links from the
// page itself) stay with the webview.
#pragma once

namespace tallowick::framework {

struct WebviewHost;

inline constexpr const char* kDragDropEvent = "tallowick://drag-drop";

// Main thread, once per window whose configuration asks for it.
void take_file_drops(WebviewHost& host);

}  // namespace tallowick::framework
