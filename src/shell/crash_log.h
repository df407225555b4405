// The crash log <root>/logs/crash.log and the fatal-error hook that feeds it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tallowick {

// One entry: "[<unix secs>] exe=<exe> cwd=<cwd> home=<home>\n<message>\n---\n",
// "<unknown>" for an exe or cwd that cannot be found, "<None>" for no home.
std::string crash_log_entry(std::uint64_t unix_secs, const std::optional<std::filesystem::path>& exe,
                            const std::optional<std::filesystem::path>& cwd,
                            const std::optional<std::filesystem::path>& home, const std::string& message);

// Appends an entry for `message` (every file error is ignored) and, when
// `show_box` is set, shows the crash message box and returns once it is
// closed. Returns the path of crash.log.
std::filesystem::path write_crash_log(const std::string& message, bool show_box);

// Installs panic_hook in place of the current hook, which it then chains to:
// "PANIC: <description>" on standard error, a crash-log entry and the box.
void install_panic_hook();

// A fatal signal (a crash in a library such as the webview's allocator, an
// abort) leaves an entry too, "fatal signal SIGSEGV (…)" and the like, in the
// crash log of the data root as it is now, before the process ends by it.
void record_fatal_signals_in_crash_log();

}  // namespace tallowick
