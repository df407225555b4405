#include "root/workspace_files.h"

#include <algorithm>

#include "core/text.h"
#include "platform/file_io.h"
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

Result<std::string> workspace_read_file(std::string workspace_id, std::string relative_path) {
  auto path = resolve_workspace_file(workspace_id, relative_path);
  if (!path) return fail(std::move(path).error());
  auto text = platform::read_file(*path);
  if (!text) return fail("read failed: " + text.error());
  if (!is_valid_utf8(*text)) return fail("read failed: stream did not contain valid UTF-8");
  return std::move(*text);
}

Result<void> workspace_write_file(std::string workspace_id, std::string relative_path, std::string content) {
  auto path = resolve_workspace_file(workspace_id, relative_path);
  if (!path) return fail(std::move(path).error());
  if (auto r = platform::create_dir_all(path->parent_path()); !r) return fail("create parent dir failed: " + r.error());
  if (auto r = platform::write_file(*path, content); !r) return fail("write failed: " + r.error());
  return ok();
}

Result<void> workspace_update_env(std::string workspace_id, std::vector<EnvEntry> entries) {
  auto dir = checked_workspace_dir(workspace_id);
  if (!dir) return fail(std::move(dir).error());
  // Refuse a bad entry before anything is created.
  if (auto r = check_env_entries(entries); !r) return r;
  if (auto r = ensure_workspace_scaffold(*dir); !r) return r;
  const auto path = *dir / ".env";
  // An unreadable file must not read as empty: the rewrite would drop the
  // user's keys.
  auto old = platform::read_file_if_exists(path);
  if (!old) return fail("read .env failed: " + old.error());
  auto updated = update_env_text(old->value_or(""), entries);
  if (!updated) return fail(std::move(updated).error());
  if (auto r = platform::write_file_atomic(path, *updated, 0600); !r) return fail("write .env failed: " + r.error());
  return ok();
}

std::string read_text_file_lenient(const std::filesystem::path& path) {
  auto bytes = platform::read_file(path);
  return bytes ? lossy_utf8(*bytes) : std::string();
}

std::optional<std::uint16_t> read_workspace_api_port(const std::string& workspace_id) {
  auto dir = checked_workspace_dir(workspace_id);
  if (!dir) return std::nullopt;
  return api_port_from_env_text(read_text_file_lenient(*dir / ".env"));
}

}  // namespace tallowick
