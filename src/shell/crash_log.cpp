#include "shell/crash_log.h"

#include <memory>

#include "core/clock.h"
#include "core/panic.h"
#include "core/stderr.h"
#include "core/text.h"
#include "framework/message_box.h"
#include "platform/fatal_signals.h"
#include "platform/file_handle.h"
#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/process_info.h"
#include "root/data_root.h"

namespace tallowick {

namespace fs = std::filesystem;

namespace {

constexpr const char* kEntryEnd = "\n---\n";

// What an entry says of the process, between its time and its message.
std::string process_facts(const std::optional<fs::path>& exe, const std::optional<fs::path>& cwd,
                          const std::optional<fs::path>& home) {
  return "exe=" + (exe ? path_text(*exe) : "<unknown>") + " cwd=" + (cwd ? path_text(*cwd) : "<unknown>") +
         " home=" + (home ? path_text(*home) : "<None>") + "\n";
}

std::optional<fs::path> current_dir() {
  auto here = platform::current_dir();
  if (!here) return std::nullopt;
  return std::move(*here);
}

fs::path crash_log_path() { return resolve_root_dir() / "logs" / "crash.log"; }

}  // namespace

std::string crash_log_entry(std::uint64_t unix_secs, const std::optional<fs::path>& exe,
                            const std::optional<fs::path>& cwd, const std::optional<fs::path>& home,
                            const std::string& message) {
  return "[" + std::to_string(unix_secs) + "] " + process_facts(exe, cwd, home) + message + kEntryEnd;
}

fs::path write_crash_log(const std::string& message, bool show_box) {
  const fs::path log = crash_log_path();
  (void)platform::create_dir_all(log.parent_path());

  const std::string entry = crash_log_entry(unix_seconds(), platform::current_exe_path(), current_dir(),
                                            platform::home_dir(), message);
  // One write to a file opened for appending, so that entries of concurrent
  // writers follow each other whole. The open never waits: a FIFO or a link
  // in place of the log is passed over and the crash goes on.
  if (auto file = platform::open_for_append(log)) (void)file->write_all(entry);

  if (show_box) {
    framework::show_error_box("Tallowick \u2013 Crash",
                              "Tallowick Desktop 启动失败 (startup failed)\n\n" + message +
                                  "\n\n崩溃日志已写入 (crash log): " + path_text(log) +
                                  "\n请将此日志发送给开发者以帮助诊断问题。");
  }
  return log;
}

void install_panic_hook() {
  auto previous = std::make_shared<PanicHook>();
  *previous = set_panic_hook([previous](const std::string& description) {
    const std::string message = "PANIC: " + description;
    eprint(message + "\n");
    write_crash_log(message, true);
    // The line is written once: the built-in hook would write it again.
    if (*previous && !is_panic_line_writer(*previous)) (*previous)(description);
  });
}

void record_fatal_signals_in_crash_log() {
  const auto facts = process_facts(platform::current_exe_path(), current_dir(), platform::home_dir());
  // A process that cannot handle signals runs on without the record.
  if (auto recorded = platform::record_fatal_signals(crash_log_path(), facts, kEntryEnd); !recorded) {
    eprint("cannot record fatal signals: " + recorded.error() + "\n");
  }
}

}  // namespace tallowick
