#include "backend/pid_file.h"

#include <charconv>

#include "backend/heartbeat.h"
#include "backend/record_file.h"
#include "core/clock.h"
#include "core/text.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "root/data_root.h"

namespace tallowick {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "tallowick-";
constexpr std::string_view kSuffix = ".pid";

// "+"? digits, a non-zero unsigned 32-bit number, nothing else.
std::optional<std::uint32_t> parse_legacy_pid(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size() || pid == 0) return std::nullopt;
  return pid;
}

}  // namespace

std::string default_started_by() { return "local"; }

fs::path run_dir() { return resolve_root_dir() / "run"; }

fs::path pid_file_path(std::string_view workspace_id) {
  return run_dir() / (std::string(kPrefix) + std::string(workspace_id) + std::string(kSuffix));
}

Result<PidFileData> parse_pid_file_json(std::string_view raw) { return parse_record<PidFileData>(raw); }

std::optional<PidFileData> read_pid_file(std::string_view workspace_id) {
  const auto read = read_record_file(pid_file_path(workspace_id));
  if (!read) return std::nullopt;
  const std::string_view text = *read;
  if (auto data = parse_pid_file_json(text); data && data->pid != 0) return std::move(*data);
  if (auto pid = parse_legacy_pid(text)) return PidFileData{*pid, default_started_by(), 0};
  return std::nullopt;
}

Result<void> write_pid_file(std::string_view workspace_id, std::uint32_t pid) {
  return write_pid_file(workspace_id, pid, unix_seconds());
}

Result<void> write_pid_file(std::string_view workspace_id, std::uint32_t pid, std::uint64_t started_at) {
  const PidFileData data{pid, default_started_by(), started_at};
  auto written = platform::write_file_atomic(pid_file_path(workspace_id), to_pretty_json_text(to_json_value(data)));
  if (!written) return fail("write pid file: " + written.error());
  return ok();
}

void remove_pid_file(std::string_view workspace_id) { (void)platform::remove_entry(pid_file_path(workspace_id)); }

void remove_server_files(std::string_view workspace_id) {
  remove_pid_file(workspace_id);
  remove_heartbeat_file(workspace_id);
}

void remove_entry_files(const PidFileEntry& entry) {
  (void)platform::remove_entry(entry.pid_file_path);
  remove_heartbeat_file(entry.workspace_id);
}

std::vector<PidFileEntry> list_pid_files() {
  std::vector<PidFileEntry> entries;
  const fs::path run = run_dir();
  auto listed = platform::list_dir(run);
  if (!listed) return entries;
  for (const platform::DirEntry& listed_entry : *listed) {
    const std::string& name = listed_entry.name;
    if (!is_valid_utf8(name) || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) continue;
    std::string_view id = name;
    while (id.starts_with(kPrefix)) id.remove_prefix(kPrefix.size());
    while (id.ends_with(kSuffix)) id.remove_suffix(kSuffix.size());
    // Read through the id's own path, so that the entry always describes
    // the file that the other operations will find for that workspace.
    auto data = read_pid_file(id);
    if (!data) continue;
    entries.push_back({std::string(id), path_text(run / name), data->started_by, data->pid, data->started_at});
  }
  return entries;
}

}  // namespace tallowick
