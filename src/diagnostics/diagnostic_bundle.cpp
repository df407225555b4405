#include "diagnostics/diagnostic_bundle.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/text.h"
#include "platform/atomic_file.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "platform/file_tree.h"
#include "platform/folders.h"
#include "root/data_root.h"
#include "root/workspace_id.h"
#include "zip/zip_writer.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;

// The trace folders below `<ws>/data`, their entry prefixes and budgets.
struct BudgetedFolder {
  std::string_view folder;
  std::uint64_t budget;
};
constexpr BudgetedFolder kBudgetedFolders[] = {
    {"llm_debug", 10 * kMiB}, {"delegation_logs", 2 * kMiB}, {"react_traces", 5 * kMiB}, {"traces", 2 * kMiB},
    {"orgs", 2 * kMiB},       {"tool_overflow", 2 * kMiB},   {"failure_analysis", kMiB}, {"retrospects", kMiB},
};

// The workspace's state files and their entry names.
constexpr std::pair<std::string_view, std::string_view> kStateFiles[] = {
    {"runtime_state.json", "state/runtime_state.json"},
    {"sub_agent_states.json", "state/sub_agent_states.json"},
    {"backend.heartbeat", "state/backend.heartbeat"},
    {"sessions/sessions.json", "state/sessions.json"},
    {"sessions/channel_registry.json", "state/channel_registry.json"},
    {"scheduler/tasks.json", "state/scheduler_tasks.json"},
    {"scheduler/executions.json", "state/scheduler_executions.json"},
};

// Newest first; a link that leads nowhere has no time of its own and comes
// after all others.
bool newer_file_first(const platform::TreeEntry* a, const platform::TreeEntry* b) {
  const auto leads_nowhere = [](const platform::TreeEntry* e) { return e->info.kind == platform::FileKind::symlink; };
  return !leads_nowhere(a) && (leads_nowhere(b) || a->info.modified > b->info.modified);
}

// Whether a file the walk found goes into the bundle: not a folder, and not
// a file that this program writes (or a killed one left) under a temporary
// name. The bundle itself is such a file where the file system has no
// unnamed files: read into itself, it would grow from that reading without
// end.
bool is_bundled(const platform::TreeEntry& entry) {
  return entry.info.kind != platform::FileKind::directory &&
         !platform::is_temp_file_name(entry.path.filename().native());
}

// "<prefix>/<path below folder>" with "/" between the parts; as text, any
// bytes that are not UTF-8 replaced.
std::string entry_name(std::string_view prefix, const fs::path& folder, const fs::path& file) {
  return std::string(prefix) + "/" + lossy_utf8(file.lexically_relative(folder).generic_string());
}

// The entries of a bundle, gathered in order; the files among them are
// compressed together when text follows them or the bundle ends.
class Bundle {
 public:
  explicit Bundle(ZipWriter zip) : zip_(std::move(zip)) {}

  // A regular file as one entry; anything else (a FIFO, socket or device,
  // which is never opened, or a link that leads nowhere) as an empty one.
  Result<void> add_file_or_empty(std::string name, const platform::TreeEntry& file) {
    if (file.info.kind != platform::FileKind::regular) return add_text(name, "");
    files_.push_back({std::move(name), file.path});
    return ok();
  }

  // A single file, only when it is a regular file.
  Result<void> add_regular_file(std::string name, const fs::path& file) {
    if (platform::path_is_file(file)) files_.push_back({std::move(name), file});
    return ok();
  }

  // Every file that the walk found below `folder`, in the walk's order.
  Result<void> add_folder(std::string_view prefix, const fs::path& folder,
                          const std::vector<platform::TreeEntry>& entries) {
    for (const platform::TreeEntry& entry : entries) {
      if (!is_bundled(entry)) continue;
      if (auto added = add_file_or_empty(entry_name(prefix, folder, entry.path), entry); !added) return added;
    }
    return ok();
  }

  // The newest files first, each taken while the sizes taken so far stay
  // within the budget; one that does not fit is passed over for older ones.
  Result<void> add_folder_newest_first(std::string_view prefix, const fs::path& folder,
                                       const std::vector<platform::TreeEntry>& entries, std::uint64_t budget) {
    std::vector<const platform::TreeEntry*> files;
    for (const platform::TreeEntry& entry : entries) {
      if (is_bundled(entry)) files.push_back(&entry);
    }
    std::stable_sort(files.begin(), files.end(), newer_file_first);
    std::uint64_t total = 0;
    for (const platform::TreeEntry* file : files) {
      const std::uint64_t size = file->info.kind == platform::FileKind::regular ? file->info.size : 0;
      if (total + size > budget) continue;
      if (auto added = add_file_or_empty(entry_name(prefix, folder, file->path), *file); !added) return added;
      total += size;
    }
    return ok();
  }

  Result<void> add_text(const std::string& name, const std::string& text) {
    if (auto r = write_files(); !r) return r;
    if (auto added = zip_.add_bytes(name, text); !added) return fail("zip write error: " + added.error());
    return ok();
  }

  Result<void> finish() {
    if (auto r = write_files(); !r) return r;
    if (auto finished = zip_.finish(); !finished) return fail("zip finish error: " + finished.error());
    return ok();
  }

 private:
  Result<void> write_files() {
    auto added = zip_.add_files(files_, UnreadableFile::store_empty);
    files_.clear();
    if (!added) return fail("zip write error: " + added.error());
    return ok();
  }

  ZipWriter zip_;
  std::vector<ZipFileSource> files_;
};

Result<fs::path> bundle_target(const std::optional<std::string>& dest_path) {
  if (dest_path) return fs::path(*dest_path);
  auto downloads = platform::create_downloads_dir();
  if (!downloads) return fail(std::move(downloads).error());
  return *downloads / ("tallowick-diagnostic-" + std::to_string(unix_seconds()) + ".zip");
}

Result<void> add_entries(Bundle& bundle, const std::optional<fs::path>& workspace, const fs::path& logs,
                         const std::optional<std::string>& system_info_json) {
  if (workspace) {
    const fs::path data = *workspace / "data";
    std::vector<fs::path> folders = {*workspace / "logs"};
    for (const auto& [folder, budget] : kBudgetedFolders) folders.push_back(data / folder);
    // One walk for all of them: links are followed, yet no real folder is
    // walked twice in one bundle, however many links lead to it.
    const auto listed = platform::list_trees(folders);
    if (auto r = bundle.add_folder("logs", folders[0], listed[0]); !r) return r;
    for (std::size_t i = 0; i < std::size(kBudgetedFolders); ++i) {
      const auto& [folder, budget] = kBudgetedFolders[i];
      if (auto r = bundle.add_folder_newest_first(folder, folders[i + 1], listed[i + 1], budget); !r) return r;
    }
    for (const auto& [file, name] : kStateFiles) {
      if (auto r = bundle.add_regular_file(std::string(name), data / file); !r) return r;
    }
  }
  for (const char* name : {"frontend.log", "crash.log"}) {
    if (auto r = bundle.add_regular_file(std::string("global_logs/") + name, logs / name); !r) return r;
  }
  if (auto entries = platform::list_dir(logs)) {
    for (const platform::DirEntry& entry : *entries) {
      const std::string name = lossy_utf8(entry.name);
      if (name.size() < 11 || !name.starts_with("onboarding-") || !name.ends_with(".log")) continue;
      if (auto r = bundle.add_regular_file("global_logs/" + name, logs / entry.name); !r) return r;
    }
  }
  if (system_info_json) return bundle.add_text("system-info.json", *system_info_json);
  return ok();
}

}  // namespace

Result<std::string> export_diagnostic_bundle(const std::string& workspace_id,
                                             const std::optional<std::string>& system_info_json,
                                             const std::optional<std::string>& dest_path) {
  auto target = bundle_target(dest_path);
  if (!target) return fail(std::move(target).error());
  if (target->has_parent_path()) {
    if (auto created = platform::create_dir_all(target->parent_path()); !created) {
      return fail("Cannot create directory: " + created.error());
    }
  }
  auto zip = ZipWriter::create(*target, {.modified = dos_time_from_unix(static_cast<std::int64_t>(unix_seconds())),
                                         .deflate_level = 6});
  if (!zip) return fail("Failed to create zip file: " + zip.error());
  Bundle bundle(std::move(*zip));

  std::optional<fs::path> workspace;
  if (auto dir = checked_workspace_dir(workspace_id)) workspace = std::move(*dir);
  if (auto added = add_entries(bundle, workspace, resolve_root_dir() / "logs", system_info_json); !added) {
    return fail(std::move(added).error());
  }
  if (auto finished = bundle.finish(); !finished) return fail(std::move(finished).error());
  return path_text(*target);
}

}  // namespace tallowick
