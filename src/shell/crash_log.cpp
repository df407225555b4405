#include "shell/crash_log.h"

#include <memory>

#include "core/clock.h"
#include "core/panic.h"
#include "core/stderr.h"
#include "core/text.h"
#include "framework/message_box.h"
#include "platform/file_handle.h"
#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/process_info.h"
#include "root/data_root.h"

namespace tallowick {

namespace fs = std::filesystem;

std::string crash_log_entry(std::uint64_t unix_secs, const std::optional<fs::path>& exe,
                            const std::optional<fs::path>& cwd, const std::optional<fs::path>& home,
                            const std::string& message) {
  return "[" + std::to_string(unix_secs) + "] exe=" + (exe ? path_text(*exe) : "<unknown>") +
         " cwd=" + (cwd ? path_text(*cwd) : "<unknown>") + " home=" + (home ? path_text(*home) : "<None>") + "\n" +
         message + "\n---\n";
}

fs::path write_crash_log(const std::string& message, bool show_box) {
  const fs::path logs = resolve_root_dir() / "logs";
  const fs::path log = logs / "crash.log";
  (void)platform::create_dir_all(logs);

  std::optional<fs::path> cwd;
  if (auto here = platform::current_dir()) cwd = std::move(*here);
  const std::string entry = crash_log_entry(unix_seconds(), platform::current_exe_path(), cwd, platform::home_dir(),
                                            message);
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

}  // namespace tallowick
