#include "backend/pid_file.h"

#include <charconv>
#include <map>
#include <mutex>

#include "backend/heartbeat.h"
#include "backend/record_file.h"
#include "core/clock.h"
#include "core/text.h"
#include "platform/atomic_file.h"
#include "platform/file_handle.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "platform/folder_lock.h"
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

// The byte of a pid file whose mark claims its server.
constexpr unsigned kClaimMark = 0;

// This process's claims, by the path of the pid file: the handle that holds
// the mark, on the file that had that name when it was written. A later
// write of the same path replaces it.
struct Claims {
  std::mutex mutex;
  std::map<std::string, platform::FileHandle> held;
};

// Never destroyed: the exit handler may outlive static destruction.
Claims& claims() {
  static Claims& the_claims = *new Claims();
  return the_claims;
}

bool same_file(const std::optional<platform::FileInfo>& a, const std::optional<platform::FileInfo>& b) {
  return a && b && a->device == b->device && a->inode == b->inode;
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
  const fs::path path = pid_file_path(workspace_id);
  auto file = platform::AtomicFile::create(path);
  if (!file) return fail("write pid file: " + file.error());
  if (auto written = file->handle().write_all(to_pretty_json_text(to_json_value(data))); !written)
    return fail("write pid file: " + written.error());
  // Marked before it takes its name, so that no other copy ever finds it
  // unclaimed. Without the mark (a file system without such locks) the
  // server is nobody's, as before there were claims.
  std::optional<platform::FileHandle> claim;
  if (platform::mark_file(file->handle(), kClaimMark)) {
    if (auto kept = file->handle().try_clone()) claim = std::move(*kept);
  }
  if (auto committed = file->commit(); !committed) return fail("write pid file: " + committed.error());
  if (claim) {
    std::lock_guard lock(claims().mutex);
    claims().held.insert_or_assign(path.native(), std::move(*claim));
  }
  return ok();
}

bool claimed_by_another_copy(const PidFileEntry& entry) {
  auto file = platform::open_for_reading(entry.pid_file_path);
  if (!file) return false;
  const auto info = platform::file_info(*file);
  {
    std::lock_guard lock(claims().mutex);
    for (const auto& [path, held] : claims().held) {
      if (same_file(platform::file_info(held), info)) return false;
    }
  }
  return platform::file_marked(*file, kClaimMark);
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
