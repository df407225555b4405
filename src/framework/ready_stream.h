#pragma once

#include <gio/gio.h>

namespace tallowick::framework {

// An input stream over bytes already in memory whose reads complete at once.
// WebKit reads a scheme's answer 8 KiB at a time and waits for each read's
// callback; a memory stream hands each piece over in a later turn of the main
// loop, so at start-up, when the main loop is busy with the window's first
// frames, the interface's script arrived in pieces spread between them.
// This stream calls back inside the read, so WebKit takes the whole answer in
// the turn that answers the request. Takes a reference to `bytes`.
GInputStream* ready_stream_new(GBytes* bytes);

}  // namespace tallowick::framework
