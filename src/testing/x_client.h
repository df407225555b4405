// A small X client for tests that act on the display as a user would: close
// a window by its title, move and press the pointer and type (through XTest).
#pragma once

#include <memory>
#include <optional>
#include <string>

struct _XDisplay;

namespace tallowick::testing {

class XClient {
 public:
  // Connects to `display` (":<n>"); throws when it cannot.
  explicit XClient(const std::string& display);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  // The toplevel window whose title (_NET_WM_NAME) is `title`, if one is shown.
  std::optional<unsigned long> find_window(const std::string& title);
  // Asks the window to close, as its close button does.
  void close_window(unsigned long window);
  // Cuts the connection of the client that made the window, as the end of
  // the X server does for every client.
  void cut_off_owner(unsigned long window);
  // Minimises the window as a window manager does: unmapped, its state
  // IconicState (there is no window manager here to ask).
  void iconify_window(unsigned long window);
  // Whether the window is mapped: shown on the screen.
  bool window_shown(unsigned long window);
  // The window's position on the screen.
  std::pair<int, int> window_origin(unsigned long window);
  // What the window shows, as a PNG; empty when it cannot be read.
  std::string window_png(unsigned long window);

  // The pointer, through XTest: as a hand on the mouse moves and presses it.
  void move_pointer(int x, int y);
  void press_button(bool down);

  // Gives `window` the keyboard focus and types `text` (printable ASCII)
  // there through XTest, then Return when `enter` is true.
  void type_text(unsigned long window, const std::string& text, bool enter);
  // Gives `window` the keyboard focus and presses Ctrl with the key of the
  // printable ASCII character `key`.
  void press_control(unsigned long window, char key);

 private:
  _XDisplay* display_;
};

}  // namespace tallowick::testing
