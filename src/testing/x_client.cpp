/*
 * Wraps one Xlib connection for tests. find_window walks the window tree for a shown window with a
 * given title. Its result is then passed to the methods that close, kill, iconify, locate or
 * capture that window. window_png reads the window's pixels and builds the PNG by hand with zlib.
 * The pointer and keyboard methods inject events through the XTest extension and flush or sync so
 * that the server has them before the call returns.
 */
#include "testing/x_client.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <X11/Xutil.h>
#include <zlib.h>

#include <bit>
#include <cstdint>

#include <stdexcept>
#include <vector>

namespace tallowick::testing {

namespace {

// Reads up to 1024 32-bit units of _NET_WM_NAME typed as UTF8_STRING, and gives an empty string
// when the property is missing. With format 8, `count` is the title's length in bytes.
std::string title_of(::Display* d, Window w) {
  const Atom name = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return title;
}

}  // namespace

XClient::XClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  if (display_ == nullptr) throw std::runtime_error("cannot connect to the display " + display);
  // Windows come and go while they are looked at; Xlib's own handler would
  // end the test for that.
  XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
}

XClient::~XClient() { XCloseDisplay(display_); }

std::optional<unsigned long> XClient::find_window(const std::string& title) {
  // Depth-first search with an explicit stack. XQueryTree lists children from bottom to top, so
  // popping from the back looks at the topmost child first. The root is never a match, but its
  // children are searched.
  std::vector<Window> todo{DefaultRootWindow(display_)};
  while (!todo.empty()) {
    const Window w = todo.back();
    todo.pop_back();
    XWindowAttributes attributes{};
    if (w != DefaultRootWindow(display_) && XGetWindowAttributes(display_, w, &attributes) &&
        attributes.map_state == IsViewable && title_of(display_, w) == title) {
      // Only a viewable window with exactly this title matches, so a hidden or iconified window is
      // passed over even when it has the title.
      return w;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, w, &root, &parent, &children, &count)) {
      todo.insert(todo.end(), children, children + count);
      if (children != nullptr) XFree(children);
    }
  }
  return std::nullopt;
}

void XClient::close_window(unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  // Format 32 makes data.l hold the WM_DELETE_WINDOW atom and a timestamp, as the WM_PROTOCOLS
  // message expects.
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  // Flushing sends the event now without waiting for the window to react.
  XFlush(display_);
}

void XClient::cut_off_owner(unsigned long window) {
  XKillClient(display_, window);
  // XSync waits until the server has handled the kill, so the owner's connection is already gone
  // when this returns.
  XSync(display_, False);
}

void XClient::iconify_window(unsigned long window) {
  const Atom state = XInternAtom(display_, "WM_STATE", False);
  const long iconic[2] = {IconicState, None};
  // WM_STATE holds two 32-bit values, the state and an icon window (None here), written before the
  // unmap.
  XChangeProperty(display_, window, state, state, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(iconic), 2);
  XUnmapWindow(display_, window);
  XSync(display_, False);
}

bool XClient::window_shown(unsigned long window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
}

std::pair<int, int> XClient::window_origin(unsigned long window) {
  int x = 0;
  int y = 0;
  Window child = 0;
  // Turns the window's (0, 0) into root coordinates, which gives its top-left corner on the
  // screen.
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return {x, y};
}

namespace {

// Each chunk is a big-endian length, the 4-byte type, the data, and a CRC-32 over type and data.
// An IEND chunk, for example, is a length of 0, "IEND" and the CRC of those 4 bytes.
void put_chunk(std::string& png, const char* type, const std::string& data) {
  auto put32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>((v >> shift) & 0xFF));
  };
  put32(static_cast<std::uint32_t>(data.size()));
  const std::string typed = std::string(type, 4) + data;
  png += typed;
  put32(static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// 8-bit RGB rows, each behind its filter byte (none), as a PNG.
std::string encode_png(unsigned width, unsigned height, const std::string& rows) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  for (unsigned v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<char>((v >> shift) & 0xFF));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  put_chunk(png, "IHDR", header);
  // compress2 writes a zlib stream, which is the form IDAT data takes, into a buffer of
  // compressBound bytes. The result is then cut to its real size.
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
                static_cast<uLong>(rows.size()), 6) != Z_OK)
    return "";
  packed.resize(size);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  return png;
}

// Scales the masked bits to 0–255. For a 16-bit red mask 0xF800, countr_zero is 11 and top is 31,
// so a field value of 31 gives 255 and 16 gives 16*255/31 = 131. For a mask of 0xFF0000, top is
// 255 and the value is unchanged.
unsigned channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const unsigned long value = (pixel & mask) >> std::countr_zero(mask);
  const unsigned long top = mask >> std::countr_zero(mask);
  return static_cast<unsigned>(value * 255 / top);
}

}  // namespace

std::string XClient::window_png(unsigned long window) {
  XWindowAttributes attributes{};
  // A window that cannot be read, or that has no area, gives an empty string.
  if (!XGetWindowAttributes(display_, window, &attributes) || attributes.width <= 0 || attributes.height <= 0)
    return "";
  XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return "";
  std::string rows;
  // Each row is one filter byte and then 3 bytes per pixel. A 2×2 window, for example, needs
  // 2*(1+6) = 14 bytes.
  rows.reserve(static_cast<std::size_t>(attributes.height) * (1 + 3 * static_cast<std::size_t>(attributes.width)));
  for (int y = 0; y < attributes.height; ++y) {
    // Filter type 0 (none) starts each row.
    rows.push_back('\0');
    for (int x = 0; x < attributes.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      rows.push_back(static_cast<char>(channel(pixel, image->red_mask)));
      rows.push_back(static_cast<char>(channel(pixel, image->green_mask)));
      rows.push_back(static_cast<char>(channel(pixel, image->blue_mask)));
    }
  }
  XDestroyImage(image);
  return encode_png(static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height), rows);
}

void XClient::move_pointer(int x, int y) {
  // Screen -1 tells XTest to use the current screen.
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XFlush(display_);
}

void XClient::press_button(bool down) {
  XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
  XFlush(display_);
}

void XClient::type_text(unsigned long window, const std::string& text, bool enter) {
  XSetInputFocus(display_, window, RevertToParent, CurrentTime);
  const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
  auto key = [&](KeySym sym) {
    const KeyCode code = XKeysymToKeycode(display_, sym);
    if (code == 0) throw std::runtime_error("no key types the character " + std::to_string(sym));
    // A character on the key's second level needs Shift held.
    const bool shifted = XkbKeycodeToKeysym(display_, code, 0, 0) != sym;
    if (shifted) XTestFakeKeyEvent(display_, shift, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(display_, shift, False, CurrentTime);
  };
  // Printable ASCII characters are their own keysyms.
  for (const unsigned char c : text) key(c);
  if (enter) key(XK_Return);
  XSync(display_, False);
}

void XClient::press_control(unsigned long window, char key) {
  XSetInputFocus(display_, window, RevertToParent, CurrentTime);
  const KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
  // The key's keycode is pressed as it is, without Shift, between the Ctrl press and release.
  const KeyCode code = XKeysymToKeycode(display_, static_cast<unsigned char>(key));
  if (code == 0) throw std::runtime_error(std::string("no key types the character ") + key);
  XTestFakeKeyEvent(display_, control, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  XTestFakeKeyEvent(display_, control, False, CurrentTime);
  XSync(display_, False);
}

}  // namespace tallowick::testing
