#include "root/workspace_files.h"

#include <algorithm>

#include "core/text.h"
#include "platform/beneath.h"
#include "platform/file_handle.h"
#include "platform/file_io.h"
#include "platform/folder_lock.h"
#include "root/env_file.h"
#include "root/workspace_id.h"
#include "root/workspace_scaffold.h"

namespace tallowick {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Rooted ("/x", "\x", "\\server\share", "\\?\") or drive-prefixed ("C:x").
bool is_absolute_like(std::string_view p) {
  if (p.starts_with('/') || p.starts_with('\\')) return true;
  return p.size() >= 2 && is_ascii_letter(p[0]) && p[1] == ':';
}

bool has_parent_component(std::string_view p) {
  while (true) {
    const auto sep = p.find_first_of("/\\");
    if (p.substr(0, sep) == "..") return true;
    if (sep == std::string_view::npos) return false;
    p.remove_prefix(sep + 1);
  }
}

}  // namespace

Result<std::string> checked_relative_path(std::string_view relative_path) {
  if (is_absolute_like(relative_path)) return fail("relative path must not be absolute");
  if (has_parent_component(relative_path))
    return fail("relative path must not contain parent directory references (..)");
  // The system would end the path at a NUL and name another file.
  if (relative_path.find('\0') != std::string_view::npos) return fail("relative path must not contain NUL");
  std::string relative(relative_path);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return relative;
}

Result<std::filesystem::path> resolve_workspace_file(const std::string& workspace_id,
                                                     const std::string& relative_path) {
  auto dir = checked_workspace_dir(workspace_id);
  if (!dir) return fail(std::move(dir).error());
  auto relative = checked_relative_path(relative_path);
  if (!relative) return fail(std::move(relative).error());
  return *dir / *relative;
}

namespace {

// The folder of a command's workspace and the checked path inside it.
struct WorkspaceFile {
  std::filesystem::path workspace;
  std::string relative;
};

Result<WorkspaceFile> checked_workspace_file(const std::string& workspace_id, const std::string& relative_path) {
  auto dir = checked_workspace_dir(workspace_id);
  if (!dir) return fail(std::move(dir).error());
  auto relative = checked_relative_path(relative_path);
  if (!relative) return fail(std::move(relative).error());
  return WorkspaceFile{std::move(*dir), std::move(*relative)};
}

}  // namespace

// Links are followed only while they stay in the workspace folder, and only
// regular files are read or written: a FIFO or a device would block the
// command or never end.
Result<std::string> workspace_read_file(std::string workspace_id, std::string relative_path) {
  auto file = checked_workspace_file(workspace_id, relative_path);
  if (!file) return fail(std::move(file).error());
  auto entry = platform::resolve_beneath(file->workspace, file->relative);
  if (!entry) return fail("read failed: " + entry.error());
  auto opened = platform::open_for_reading(entry->folder, entry->name.empty() ? "." : entry->name);
  if (!opened) return fail("read failed: " + opened.error());
  auto text = opened->read_to_end();
  if (!text) return fail("read failed: " + text.error());
  if (!is_valid_utf8(*text)) return fail("read failed: stream did not contain valid UTF-8");
  return std::move(*text);
}

Result<void> workspace_write_file(std::string workspace_id, std::string relative_path, std::string content) {
  auto file = checked_workspace_file(workspace_id, relative_path);
  if (!file) return fail(std::move(file).error());
  if (auto r = platform::create_dir_all(file->workspace); !r) return fail("create parent dir failed: " + r.error());
  const auto slash = file->relative.rfind('/');
  if (slash != std::string::npos) {
    auto parent = platform::resolve_beneath(file->workspace, std::string_view(file->relative).substr(0, slash),
                                            platform::MissingFolders::create);
    if (!parent) return fail("create parent dir failed: " + parent.error());
  }
  auto entry = platform::resolve_beneath(file->workspace, file->relative);
  if (!entry) return fail("write failed: " + entry.error());
  // The new content replaces the file only once it is whole: a kill or a full
  // disk in the middle of the write leaves the old content.
  auto written = platform::replace_regular_file(entry->folder, entry->name.empty() ? "." : entry->name, content);
  if (!written) return fail("write failed: " + written.error());
  return ok();
}

platform::FileHandle hold_workspace_folder(const std::filesystem::path& dir) {
  auto lock = platform::lock_folder(dir);
  return lock ? std::move(*lock) : platform::FileHandle();
}

Result<void> workspace_update_env(std::string workspace_id, std::vector<EnvEntry> entries) {
  auto dir = checked_workspace_dir(workspace_id);
  if (!dir) return fail(std::move(dir).error());
  // Refuse a bad entry before anything is created.
  if (auto r = check_env_entries(entries); !r) return r;
  if (auto r = ensure_workspace_scaffold(*dir); !r) return r;
  // Another process of the program may update the same .env meanwhile.
  auto lock = platform::lock_folder(*dir);
  if (!lock) return fail("lock .env failed: " + lock.error());
  // A .env that is a link is updated at its target, as long as that lies in
  // the workspace folder.
  auto env = platform::resolve_beneath(*dir, ".env");
  if (!env) return fail("write .env failed: " + env.error());
  // An unreadable file must not read as empty: the rewrite would drop the
  // user's keys.
  std::string old;
  if (auto file = platform::open_for_reading(env->folder, env->name)) {
    auto text = file->read_to_end();
    if (!text) return fail("read .env failed: " + text.error());
    old = std::move(*text);
  } else if (platform::path_exists(*dir / ".env")) {
    return fail("read .env failed: " + file.error());
  }
  auto updated = update_env_text(old, entries);
  if (!updated) return fail(std::move(updated).error());
  auto written = platform::replace_regular_file(env->folder, env->name, *updated, 0600);
  if (!written) return fail("write .env failed: " + written.error());
  return ok();
}

std::string read_text_file_lenient(const std::filesystem::path& folder, std::string_view relative) {
  auto bytes = platform::read_file_beneath(folder, relative);
  return bytes && *bytes ? lossy_utf8(**bytes) : std::string();
}

std::optional<std::uint16_t> read_workspace_api_port(const std::string& workspace_id) {
  auto dir = checked_workspace_dir(workspace_id);
  if (!dir) return std::nullopt;
  return api_port_from_env_text(read_text_file_lenient(*dir, ".env"));
}

std::uint16_t workspace_api_port(const std::string& workspace_id) {
  return read_workspace_api_port(workspace_id).value_or(kDefaultServerPort);
}

}  // namespace tallowick
