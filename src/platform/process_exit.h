// Ending this process at once.
#pragma once

#include <functional>

namespace tallowick::platform {

// Flushes the C streams and ends the process with `code` without running
// destructors or exit handlers: work still running on other threads (a hung
// child's reader, a command that waits for a server) cannot hold it open.
[[noreturn]] void exit_now(int code);

// From now on SIGTERM, SIGHUP and SIGINT (those not ignored now) run `before`
// on a thread of their own and then end the process by that signal, as it
// would have ended without. For a program without an event loop to take the
// signals; called before any other thread starts, since the threads started
// later keep the signals blocked for that thread to wait for.
void end_by_signals_to_end_after(std::function<void()> before);

}  // namespace tallowick::platform
