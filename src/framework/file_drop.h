// Files dropped on a window. Left to the webview, a dropped file or link
// replaces the interface with what it names; instead the framework takes the
// drags from other programs that carry files or links and tells the window's
// page of the local files among them, with the event kDragDropEvent and the
// payload {"paths":[…],"position":{"x":…,"y":…}} (local paths, the drop point
// in the window's logical pixels). Other drags (text, and whatever starts in
// the program's own pages, which the webview never loads) stay with the
// webview.
#pragma once

namespace tallowick::framework {

struct WebviewHost;

inline constexpr const char* kDragDropEvent = "tallowick://drag-drop";

// Main thread, once per window whose configuration asks for it.
void take_file_drops(WebviewHost& host);

}  // namespace tallowick::framework
