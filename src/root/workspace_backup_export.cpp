#include "root/workspace_backup_export.h"

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "core/clock.h"
#include "core/text.h"
#include "platform/atomic_file.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "platform/file_tree.h"
#include "root/workspace_id.h"
#include "zip/zip_writer.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 13> BACKUP_EXCLUDED_PREFIXES = {
    "logs",           "data/llm_debug",    "data/delegation_logs", "data/traces",       "data/react_traces",
    "data/temp",      "data/tool_overflow", "data/selfcheck",      "data/tallowick_docs", "identity/runtime",
    "node_modules",   "Lib",               "__pycache__"};
constexpr std::array<std::string_view, 3> BACKUP_NEVER_FILES = {"package.json", "package-lock.json",
                                                                "data/backend.heartbeat"};
constexpr std::array<std::string_view, 7> BACKUP_ALWAYS_FILES = {
    ".env",
    "data/skills.json",
    "data/llm_endpoints.json",
    "data/runtime_state.json",
    "data/disabled_views.json",
    "data/sub_agent_states.json",
    "data/proactive_feedback.json"};
constexpr std::array<std::string_view, 8> BACKUP_CORE_PREFIXES = {
    "identity", "data/agents", "data/sessions", "data/scheduler", "data/mcp", "data/telegram", "skills", "mcps"};
constexpr std::array<std::string_view, 6> BACKUP_USERDATA_PREFIXES = {
    "data/memory", "data/retrospects", "data/plans", "data/docs", "data/reports", "data/research"};
constexpr std::string_view BACKUP_USERDATA_FILE = "data/agent.db";
constexpr std::array<std::string_view, 5> BACKUP_MEDIA_PREFIXES = {
    "data/generated_images", "data/sticker", "data/media", "data/output", "data/screenshots"};

constexpr std::string_view kNameTakenError =
    "another file of the backup has the same name in the archive (a name that is not UTF-8 or holds \"\\\")";

bool lies_under(std::string_view path, std::string_view prefix) {
  return path.starts_with(prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

template <std::size_t N>
bool lies_under_any(std::string_view path, const std::array<std::string_view, N>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view prefix) { return lies_under(path, prefix); });
}

template <std::size_t N>
bool equals_any(std::string_view path, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), path) != names.end();
}

// The entry name of a file: its path below the workspace folder as text, "/"
// between the components.
std::string entry_name(const fs::path& file, const fs::path& workspace) {
  std::string name = lossy_utf8(file.lexically_relative(workspace).native());
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// Whether a file below the folder at `relative` (to the workspace, "/"
// separators) may be taken: the folder lies in a folder that is taken, or
// on the way to one or to a file that is.
bool backup_may_take_below(std::string_view relative, bool include_userdata, bool include_media) {
  if (lies_under_any(relative, BACKUP_EXCLUDED_PREFIXES)) return false;
  const auto near = [&](std::string_view prefix) { return lies_under(relative, prefix) || lies_under(prefix, relative); };
  const auto above = [&](std::string_view file) { return file != relative && lies_under(file, relative); };
  const auto any = [](const auto& list, const auto& test) { return std::any_of(list.begin(), list.end(), test); };
  return any(BACKUP_ALWAYS_FILES, above) || any(BACKUP_CORE_PREFIXES, near) ||
         (include_userdata && (above(BACKUP_USERDATA_FILE) || any(BACKUP_USERDATA_PREFIXES, near))) ||
         (include_media && any(BACKUP_MEDIA_PREFIXES, near));
}

// Every entry under the workspace, links followed (each real folder once),
// each folder's content after it; only folders that may hold a file of the
// backup are walked, so a link elsewhere to one of the others still counts.
std::vector<platform::TreeEntry> list_files_recursive(const fs::path& workspace, bool include_userdata,
                                                      bool include_media) {
  auto listed = platform::list_trees({&workspace, 1}, [&](std::size_t, const platform::TreeEntry& folder) {
    return backup_may_take_below(entry_name(folder.path, workspace), include_userdata, include_media);
  });
  return std::move(listed.front());
}

}  // namespace

bool backup_takes_file(std::string_view relative_path, bool include_userdata, bool include_media) {
  if (lies_under_any(relative_path, BACKUP_EXCLUDED_PREFIXES)) return false;
  if (equals_any(relative_path, BACKUP_NEVER_FILES)) return false;
  if (equals_any(relative_path, BACKUP_ALWAYS_FILES)) return true;
  if (lies_under_any(relative_path, BACKUP_CORE_PREFIXES)) return true;
  if (include_userdata &&
      (relative_path == BACKUP_USERDATA_FILE || lies_under_any(relative_path, BACKUP_USERDATA_PREFIXES)))
    return true;
  return include_media && lies_under_any(relative_path, BACKUP_MEDIA_PREFIXES);
}

Result<Json> build_workspace_backup_zip(const std::string& workspace_id, const fs::path& output_dir,
                                        bool include_userdata, bool include_media) {
  auto workspace = checked_workspace_dir(workspace_id);
  if (!workspace) return fail(std::move(workspace).error());
  if (!platform::path_exists(*workspace)) return fail("Workspace directory not found");
  if (auto r = platform::create_dir_all(output_dir); !r) return fail("create output dir: " + r.error());
  // Listed before the archive is begun: an output folder inside the workspace
  // must not hand the growing archive to itself.
  const std::vector<platform::TreeEntry> listed = list_files_recursive(*workspace, include_userdata, include_media);

  // One instant names the archive and dates every entry.
  const std::uint64_t opened_at = unix_seconds();
  const std::string filename = "tallowick-backup-" + workspace_id + "-" + utc_timestamp_compact(opened_at) + ".zip";
  const fs::path archive = output_dir / filename;
  auto writer = ZipWriter::create(archive, {dos_time_from_unix(static_cast<std::int64_t>(opened_at))});
  if (!writer) return fail("create zip: " + writer.error());

  std::vector<ZipFileSource> files;
  std::set<std::string> names;
  Json unreadable = Json::array();
  for (const platform::TreeEntry& entry : listed) {
    if (entry.info.kind != platform::FileKind::regular) continue;  // a FIFO, socket or device is never opened
    // A write of this program cut short by a kill: never the file itself.
    if (platform::is_temp_file_name(entry.path.filename().native())) continue;
    std::string name = entry_name(entry.path, *workspace);
    if (!backup_takes_file(name, include_userdata, include_media)) continue;
    // Names that are no UTF-8, or hold a backslash, can come out as the name
    // of a file archived before: a restore would put this one over it.
    if (!names.insert(name).second) {
      unreadable.push_back(Json{{"path", std::move(name)}, {"error", kNameTakenError}});
      continue;
    }
    files.push_back({std::move(name), entry.path});
  }
  // The writer reads the whole file before the entry counts: a file that
  // breaks off is dropped rather than stored empty or cut short, where a
  // restore would put it over the real one.
  auto added = writer->add_files(files, UnreadableFile::leave_out);
  if (!added) return fail("finalize zip: " + added.error());
  std::uint64_t file_count = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileEntryOutcome& outcome = (*added)[i];
    if (outcome.written) {
      ++file_count;
    } else {
      unreadable.push_back(Json{{"path", files[i].name}, {"error", outcome.read_error}});
    }
  }

  Json manifest = Json::object();
  manifest["created_at"] = utc_timestamp_compact(unix_seconds());
  manifest["file_count"] = file_count;
  manifest["format_version"] = 1;
  manifest["include_media"] = include_media;
  manifest["include_userdata"] = include_userdata;
  manifest["workspace_id"] = workspace_id;
  if (auto r = writer->add_bytes("manifest.json", to_pretty_json_text(manifest)); !r)
    return fail("finalize zip: " + r.error());
  if (auto r = writer->finish(); !r) return fail("finalize zip: " + r.error());

  const auto archive_info = platform::file_info(archive);
  Json answer = Json::object();
  answer["filename"] = filename;
  answer["path"] = path_text(archive);
  answer["size_bytes"] = archive_info ? archive_info->size : std::uint64_t{0};
  answer["status"] = "ok";
  if (!unreadable.empty()) answer["unreadable_files"] = std::move(unreadable);
  return answer;
}

WorkspaceApiRequest workspace_export_request(const std::string& output_dir, bool include_userdata,
                                             bool include_media, std::uint16_t api_port) {
  WorkspaceApiRequest request;
  request.port = api_port;
  request.route = kWorkspaceExportRoute;
  request.body = Json::object();
  request.body["include_media"] = include_media;
  request.body["include_userdata"] = include_userdata;
  request.body["output_dir"] = output_dir;
  request.parse_error_prefix = "parse response";
  request.fallback = LocalFallback::WithoutAnswer;
  return request;
}

Result<Json> export_workspace_backup(std::string workspace_id, std::string output_dir, bool include_userdata,
                                     bool include_media, std::uint16_t api_port) {
  // The program would read a relative folder from its own working folder and
  // the server from the workspace it backs up: the backup would land where
  // nobody looks, or inside what it backs up.
  if (!fs::path(output_dir).is_absolute())
    return fail("备份存储位置需要是绝对路径（如 /data/backups）：" + output_dir);
  return ask_workspace_api(workspace_export_request(output_dir, include_userdata, include_media, api_port), [&] {
    return build_workspace_backup_zip(workspace_id, output_dir, include_userdata, include_media);
  });
}

}  // namespace tallowick
