// A record of a crash by a fatal signal, written on the way out.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"

namespace tallowick::platform {

// From now on a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
// SIGTRAP)
// appends one entry to `log` with a single write and writes its message and
// a line break to standard error, then ends the process by that signal as it
// would have ended anyway. The entry is "[<unix seconds>] " + `head` +
// message + `tail`, the message "fatal signal SIGSEGV (invalid memory
// reference)" and the like. Everything but the time and the signal is made
// here, so that the handler only formats a number, creates `log`'s folder
// and its parent when they are missing, and writes, as a signal handler may.
// A link, FIFO or device in place of the log is never written to. A later
// call replaces the record.
Result<void> record_fatal_signals(const std::filesystem::path& log, const std::string& head, const std::string& tail);

}  // namespace tallowick::platform
