#include "root/workspace_backup_import.h"

#include "core/os_error.h"
#include "platform/file_handle.h"
#include "platform/file_io.h"
#include "root/workspace_files.h"
#include "root/workspace_id.h"
#include "zip/zip_reader.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

// Whether `path`, with the links of its existing part resolved, lies in the
// resolved folder `root`. The part that does not exist yet cannot hold a link
// and, free of "..", cannot leave.
bool resolves_inside(const fs::path& path, const std::string& root) {
  std::error_code ec;
  const std::string resolved = fs::weakly_canonical(path, ec).native();
  if (ec) return false;
  return resolved == root || (resolved.starts_with(root) && (root.ends_with('/') || resolved[root.size()] == '/'));
}

}  // namespace

Result<Json> restore_workspace_backup_locally(const std::string& workspace_id, const fs::path& zip_path) {
  auto workspace = checked_workspace_dir(workspace_id);
  if (!workspace) return fail(std::move(workspace).error());
  if (!platform::path_exists(zip_path)) return fail("Backup file not found");
  if (auto r = platform::create_dir_all(*workspace); !r) return fail("create workspace dir: " + r.error());
  std::error_code ec;
  const std::string root = fs::canonical(*workspace, ec).native();
  if (ec) return fail("create workspace dir: " + os_error_text(ec));

  auto file = platform::open_for_reading(zip_path);
  if (!file) return fail("open zip: " + file.error());
  auto reader = ZipReader::read(std::move(*file));
  if (!reader) return fail("read zip: " + reader.error());

  std::uint64_t restored = 0;
  for (std::size_t i = 0; i < reader->entries().size(); ++i) {
    auto entry = reader->open_entry(i);
    if (!entry) return fail("zip entry: " + entry.error());
    const ZipEntry& record = entry->entry();
    if (record.name == "manifest.json") continue;
    auto relative = checked_relative_path(record.name);
    if (!relative) continue;
    const fs::path target = *workspace / *relative;
    if (record.is_folder()) {
      if (resolves_inside(target, root)) (void)platform::create_dir_all(target);
      continue;
    }
    // A folder of the workspace may be a link; nothing is written through
    // one that leads elsewhere. A link at the target itself is replaced.
    if (!resolves_inside(target.parent_path(), root)) continue;
    (void)platform::create_dir_all(target.parent_path());
    // "./.env" and ".//.env" name the .env as well.
    const bool is_env = fs::path(*relative).lexically_normal() == ".env";
    if (extract_to_file(*entry, target, is_env ? 0600 : 0644)) ++restored;
  }
  Json answer = Json::object();
  answer["restored_count"] = restored;
  answer["status"] = "ok";
  return answer;
}

WorkspaceApiRequest workspace_import_request(const std::string& zip_path, std::uint16_t api_port) {
  WorkspaceApiRequest request;
  request.port = api_port;
  request.path = "/api/workspace/import";
  request.body = Json{{"zip_path", zip_path}};
  request.parse_error_prefix = "parse";
  request.fallback = LocalFallback::WithoutConnection;
  return request;
}

Result<Json> import_workspace_backup(std::string workspace_id, std::string zip_path, std::uint16_t api_port) {
  return ask_workspace_api(workspace_import_request(zip_path, api_port),
                           [&] { return restore_workspace_backup_locally(workspace_id, zip_path); });
}

}  // namespace tallowick
