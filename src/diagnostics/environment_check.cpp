#include "diagnostics/environment_check.h"

#include <filesystem>
#include <vector>

#include "backend/pid_file.h"
#include "backend/process_identity.h"
#include "backend/record_file.h"
#include "core/clock.h"
#include "core/text.h"
#include "platform/atomic_file.h"
#include "platform/beneath.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "platform/file_tree.h"
#include "platform/folders.h"
#include "root/app_state.h"
#include "root/data_root.h"
#include "root/workspace_id.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::string_view kPidPrefix = "tallowick-";

// Something is there and, listed as a folder, yields a first entry.
bool has_entries(const fs::path& folder) {
  auto entries = platform::list_dir(folder);
  return entries && !entries->empty();
}

// The workspace a pid file's name speaks of: its stem less "tallowick-", or
// "unknown" for a stem without that prefix.
std::string pid_file_workspace(const std::string& stem) {
  if (!is_valid_utf8(stem) || !stem.starts_with(kPidPrefix)) return "unknown";
  return stem.substr(kPidPrefix.size());
}

// "PID {} (workspace: {})" for every pid file whose process lives, in the
// order the run folder lists them.
std::vector<std::string> running_pid_files(const fs::path& run) {
  std::vector<std::string> running;
  auto entries = platform::list_dir(run);
  if (!entries) return running;
  for (const platform::DirEntry& entry : *entries) {
    const std::string& name = entry.name;
    const std::size_t dot = name.rfind('.');
    // A name that starts with its only dot has no extension.
    if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "pid") != 0) continue;
    // Read as the supervisor reads it: a huge file in its place is not read
    // whole.
    auto raw = read_record_file(run / name);
    if (!raw) continue;
    auto data = parse_pid_file_json(*raw);
    if (!data || data->pid == 0 || !is_process_alive(data->pid)) continue;
    running.push_back("PID " + std::to_string(data->pid) + " (workspace: " + pid_file_workspace(name.substr(0, dot)) +
                      ")");
  }
  return running;
}

// The copy holds the workspace's secrets, so it is readable by the user
// only, also where it replaces an older file whose bits said otherwise. The
// source goes across a piece at a time: a .env of any size never lies whole
// in memory. A FAT stick gives it the bits of its mount.
Result<void> write_private_copy(const fs::path& dest, const platform::FileHandle& source) {
  auto file = platform::AtomicFile::create(dest, 0600, platform::AtomicFile::Replaces::regular_file);
  if (!file) return fail(std::move(file).error());
  if (auto moded = file->set_mode(0600, platform::ModeChange::where_kept); !moded) return moded;
  std::vector<char> buffer(64 * 1024);
  Result<void> written = ok();
  auto read = source.read_each(buffer, [&](std::string_view piece) {
    written = file->handle().write_all(piece);
    return written.has_value();
  });
  if (!read) return read;
  if (!written) return written;
  return file->commit();
}

}  // namespace

EnvironmentCheck check_environment(std::string_view app_version) {
  const fs::path root = resolve_root_dir();
  EnvironmentCheck check;
  check.has_old_venv = has_entries(root / "venv");
  check.has_old_runtime = has_entries(root / "runtime");
  check.has_old_workspaces = has_entries(root / "workspaces");
  check.old_version = load_app_state().last_installed_version;
  check.current_version = app_version;
  check.running_processes = running_pid_files(root / "run");
  check.disk_usage_mb = platform::dir_size_bytes(root) / kMiB;
  if (!check.running_processes.empty()) {
    check.conflicts.push_back("检测到 " + std::to_string(check.running_processes.size()) + " 个正在运行的 Tallowick 进程");
  }
  check.tallowick_root = path_text(root);
  return check;
}

Result<std::string> export_env_backup(const std::string& workspace_id, const std::optional<std::string>& dest_path) {
  auto workspace = checked_workspace_dir(workspace_id);
  if (!workspace) return fail(std::move(workspace).error());
  // A link is followed only while it stays in the workspace folder.
  auto source = platform::open_beneath_for_reading(*workspace, ".env");
  if (!source) return fail("Failed to copy .env: " + source.error());
  if (!*source) return fail("No .env file found in workspace");
  fs::path dest;
  if (dest_path) {
    dest = *dest_path;
  } else {
    auto downloads = platform::create_downloads_dir();
    if (!downloads) return fail(std::move(downloads).error());
    dest = *downloads / ("tallowick-env-backup-" + std::to_string(unix_seconds()) + ".env");
  }
  if (dest.has_parent_path()) {
    if (auto created = platform::create_dir_all(dest.parent_path()); !created) {
      return fail("Cannot create directory: " + created.error());
    }
  }
  if (auto written = write_private_copy(dest, **source); !written) return fail("Failed to copy .env: " + written.error());
  return path_text(dest);
}

}  // namespace tallowick
