// Ending this process at once.
#pragma once

namespace tallowick::platform {

// Flushes the C streams and ends the process with `code` without running
// destructors or exit handlers: work still running on other threads (a hung
// child's reader, a command that waits for a server) cannot hold it open.
[[noreturn]] void exit_now(int code);

}  // namespace tallowick::platform
