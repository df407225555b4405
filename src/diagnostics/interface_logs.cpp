#include "diagnostics/interface_logs.h"

#include <cstdint>
#include <filesystem>

#include "core/clock.h"
#include "core/command_table.h"
#include "core/text.h"
#include "platform/atomic_file.h"
#include "platform/file_handle.h"
#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/system_text.h"
#include "root/data_root.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFrontendLogLimit = 5 * 1024 * 1024;
constexpr std::uint64_t kFrontendLogKeep = 2 * 1024 * 1024;

fs::path logs_dir() { return resolve_root_dir() / "logs"; }

Result<fs::path> create_logs_dir() {
  fs::path logs = logs_dir();
  if (auto created = platform::create_dir_all(logs); !created) return fail("create logs dir failed: " + created.error());
  return logs;
}

Result<void> write_lines(const platform::FileHandle& file, const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    if (auto written = file.write_all(line + "\n"); !written) return fail("write line failed: " + written.error());
  }
  return ok();
}

// Cuts a frontend.log above the limit back to the whole lines of its last
// part. Failures leave the file as it was. Only a regular file of the logs
// folder is read: a link planted in its place would hand another file's tail
// to the log.
void trim_frontend_log(const fs::path& logs, const std::string& name) {
  auto folder = platform::open_folder(logs);
  if (!folder) return;
  auto file = platform::open_for_reading(*folder, name);
  if (!file) return;
  auto size = file->size();
  if (!size || *size <= kFrontendLogLimit || !file->seek(*size - kFrontendLogKeep)) return;
  auto tail = file->read_to_end();
  if (!tail) return;
  if (const std::size_t newline = tail->find('\n'); newline != std::string::npos) tail->erase(0, newline + 1);
  (void)platform::write_file_atomic(logs / name, *tail);
}

bool is_onboarding_log_name(const std::string& name) {
  return name.size() >= 11 && name.starts_with("onboarding-") && name.ends_with(".log");
}

// The log at `log_path` opened for appending; none when nothing is there.
// A path with a NUL is refused: the system would read it only up to the
// NUL, and the line would go to another log than the one named.
Result<std::optional<platform::FileHandle>> open_onboarding_log(const std::string& log_path,
                                                                std::string_view command) {
  using Opened = std::optional<platform::FileHandle>;
  if (platform::holds_nul(log_path)) {
    return fail(command_detail::path_holds_nul_error("logPath", command));
  }
  const auto resolved = platform::canonical_path(log_path);
  if (!resolved) return Opened();  // nothing there (or a dangling link)
  const auto logs = platform::canonical_path(logs_dir());
  if (!logs || resolved->parent_path() != *logs || !is_onboarding_log_name(resolved->filename().native())) {
    return fail("append onboarding log failed: not an onboarding log");
  }
  auto file = platform::open_for_append(*resolved);
  if (!file) return fail("append onboarding log failed: " + file.error());
  return Opened(std::move(*file));
}

// A name that stays one entry of the folder it is joined to.
bool is_plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

Result<void> append_frontend_log(const std::vector<std::string>& lines) {
  if (lines.empty()) return ok();
  auto logs = create_logs_dir();
  if (!logs) return fail(std::move(logs).error());
  const fs::path log = *logs / "frontend.log";
  trim_frontend_log(*logs, "frontend.log");
  auto file = platform::open_for_append(log);
  if (!file) return fail("open frontend log failed: " + file.error());
  return write_lines(*file, lines);
}

std::string sanitize_log_label(const std::string& date_label) {
  std::string label;
  for (unsigned char c : date_label) {
    if ((c & 0xC0) == 0x80) continue;  // inside a character that already became "_"
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    label += keep ? static_cast<char>(c) : '_';
  }
  if (label.empty()) label = std::to_string(unix_seconds());
  return label;
}

Result<std::string> start_onboarding_log(const std::string& date_label) {
  auto logs = create_logs_dir();
  if (!logs) return fail(std::move(logs).error());
  const fs::path path = *logs / ("onboarding-" + sanitize_log_label(date_label) + ".log");
  // Replaced as a whole: a link planted under that name is not written through.
  auto file = platform::AtomicFile::create(path);
  if (!file) return fail("open onboarding log failed: " + file.error());
  if (auto written = file->handle().write_all("Tallowick 安装配置日志 开始于 " + date_label + "\n"); !written) {
    return fail("write onboarding log header failed: " + written.error());
  }
  if (auto committed = file->commit(platform::AtomicFile::Sync::quick); !committed) {
    return fail("write onboarding log header failed: " + committed.error());
  }
  return path_text(path);
}

Result<void> append_onboarding_log(const std::string& log_path, const std::string& line) {
  auto file = open_onboarding_log(log_path, "append_onboarding_log");
  if (!file) return fail(std::move(file).error());
  if (!*file) return ok();
  return write_lines(**file, {line});
}

Result<void> append_onboarding_log_lines(const std::string& log_path, const std::vector<std::string>& lines) {
  if (lines.empty()) return ok();
  auto file = open_onboarding_log(log_path, "append_onboarding_log_lines");
  if (!file) return fail(std::move(file).error());
  if (!*file) return ok();
  return write_lines(**file, lines);
}

Result<std::string> save_log_export(const std::string& filename, const std::string& content) {
  if (!is_plain_file_name(filename)) return fail("save log export failed: invalid file name");
  fs::path folder;
  if (auto downloads = platform::user_folder(platform::UserFolder::Downloads)) {
    folder = *downloads;
  } else if (auto desktop = platform::user_folder(platform::UserFolder::Desktop)) {
    folder = *desktop;
  } else {
    folder = logs_dir();
  }
  (void)platform::create_dir_all(folder);  // a folder that cannot be made fails the write below
  const fs::path target = folder / filename;
  if (auto written = platform::write_file_atomic(target, content, 0644, platform::AtomicFile::Replaces::regular_file);
      !written) {
    return fail("save log export failed: " + written.error());
  }
  return path_text(target);
}

}  // namespace tallowick
