// A modal error box that blocks the calling thread until it is closed.
#pragma once

#include <string>

namespace tallowick::framework {

// Shows the box with an error icon and one OK button, from any thread, and
// returns when the user has closed it. Without a display, or while the main
// thread cannot show it (its loop is not running and this is another thread),
// nothing is shown and it returns at once.
void show_error_box(const std::string& caption, const std::string& text);

// Closes every box that is showing, as its OK button does. Main thread.
void close_message_boxes();

}  // namespace tallowick::framework
