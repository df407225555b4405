#include "root/workspace_backup_import.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/thread_pool.h"
#include "platform/atomic_file.h"
#include "platform/beneath.h"
#include "platform/file_handle.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "root/workspace_files.h"
#include "root/workspace_id.h"
#include "zip/zip_format.h"
#include "zip/zip_reader.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

// Where `path`, with the links of its existing part resolved, lies; none
// when that cannot be found out.
std::optional<std::string> resolved(const fs::path& path) {
  auto real = platform::weakly_canonical_path(path);
  if (!real) return std::nullopt;
  std::string r = real->native();
  while (r.size() > 1 && r.ends_with('/')) r.pop_back();
  return r;
}

// Whether the resolved path lies in the resolved folder `root`. The part
// that does not exist yet cannot hold a link and, free of "..", cannot leave.
bool lies_inside(const std::optional<std::string>& path, const std::string& root) {
  return path && (*path == root || (path->starts_with(root) && (root.ends_with('/') || (*path)[root.size()] == '/')));
}

// `relative` below `root` as one text: "." and empty components dropped.
std::string normal_path(const std::string& root, const std::string& relative) {
  std::string p = (fs::path(root) / relative).lexically_normal().native();
  while (p.size() > 1 && p.ends_with('/')) p.pop_back();
  return p;
}

// The folders above the normal path `path`, nearest first.
std::vector<std::string_view> folders_above(std::string_view path) {
  std::vector<std::string_view> folders;
  for (auto slash = path.rfind('/'); slash != std::string_view::npos && slash > 0; slash = path.rfind('/', slash - 1))
    folders.push_back(path.substr(0, slash));
  return folders;
}

// Entries extracted on a pool of threads while this thread goes on through
// the archive. An entry is written only where no entry still being written
// since the last wait could change its result: not at the same path, not
// at a folder above or below one, and never through a link (a link may lead
// anywhere, so such an entry waits for all before it, and those after it
// keep clear of where it resolves). So every file ends up as it would if
// the entries were extracted one after another.
class ParallelExtraction {
 public:
  ParallelExtraction() : limit_(2 * zip::default_zip_threads()) {}
  ~ParallelExtraction() { wait(); }

  // Makes way for an entry at the normal path `path`: waits when an entry
  // still being written could change what happens there.
  void make_way(const std::string& path) {
    if (conflicts(path)) wait_all();
  }

  // Claims the normal path of an entry and where it resolves (which differs
  // only through a link).
  void claim(const std::string& path, const std::string& resolved) {
    claim(path);
    if (resolved != path) claim(resolved);
  }

  // Writes the entry as `name` in `folder`.
  void extract(ZipEntryReader entry, std::shared_ptr<const platform::FileHandle> folder, std::string name,
               unsigned mode) {
    // Decoders other than Deflate's may hold up to kMaxDecoderWindow each:
    // those run alone.
    if (entry.entry().method != zip::kMethodDeflate && entry.entry().method != zip::kMethodStored) {
      wait_all();
      if (extract_to_file(entry, *folder, name, mode)) ++restored_;
      return;
    }
    {
      std::unique_lock lock(mutex_);
      idle_.wait(lock, [&] { return running_ < limit_; });
      ++running_;
    }
    auto job = std::make_shared<ZipEntryReader>(std::move(entry));
    pool_.post([this, job, into = std::move(folder), name = std::move(name), mode] {
      bool restored = false;
      std::exception_ptr thrown;
      try {
        restored = extract_to_file(*job, *into, name, mode).has_value();
      } catch (...) {
        thrown = std::current_exception();
      }
      std::lock_guard lock(mutex_);
      --running_;
      if (restored) ++restored_;
      if (thrown && !thrown_) thrown_ = thrown;
      idle_.notify_all();
    });
  }

  // Waits until every entry handed over is written and forgets their paths.
  // What went wrong on a pool thread goes on here, as it would have on one
  // thread.
  void wait_all() {
    wait();
    paths_.clear();
    folders_.clear();
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
  }

  // After wait_all().
  std::uint64_t restored() const { return restored_; }

 private:
  void wait() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return running_ == 0; });
  }

  // Paths are kept as hashes: copies of every folder above each entry would
  // make an archive of many deep names cost far more memory than its size.
  // Two paths that share a hash only make an entry wait.
  static std::size_t key(std::string_view path) { return std::hash<std::string_view>{}(path); }

  void claim(const std::string& path) {
    paths_.insert(key(path));
    for (std::string_view folder : folders_above(path)) folders_.insert(key(folder));
  }

  bool conflicts(const std::string& path) const {
    if (paths_.contains(key(path)) || folders_.contains(key(path))) return true;
    for (std::string_view folder : folders_above(path)) {
      if (paths_.contains(key(folder))) return true;
    }
    return false;
  }

  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
  std::uint64_t restored_ = 0;
  std::exception_ptr thrown_;
  std::unordered_set<std::size_t> paths_;    // entries' paths since the last wait
  std::unordered_set<std::size_t> folders_;  // the folders above them
  // Last: it ends before what its tasks use.
  ThreadPool pool_{ThreadPoolOptions{.name = "zip-extract", .min_threads = 0, .max_threads = zip::default_zip_threads()}};
};

// The local restore, under the workspace folder's lock: `held` when the
// caller holds it already, otherwise taken here once the folder is there.
Result<Json> restore_locally(const std::string& workspace_id, const fs::path& zip_path, platform::FileHandle& held) {
  auto workspace = checked_workspace_dir(workspace_id);
  if (!workspace) return fail(std::move(workspace).error());
  if (!platform::path_exists(zip_path)) return fail("Backup file not found");
  if (auto r = platform::create_dir_all(*workspace); !r) return fail("create workspace dir: " + r.error());
  if (!held.is_open()) held = hold_workspace_folder(*workspace);
  auto real_workspace = platform::canonical_path(*workspace);
  if (!real_workspace) return fail("create workspace dir: " + real_workspace.error());
  const std::string root = real_workspace->native();

  auto file = platform::open_for_reading(zip_path);
  if (!file) return fail("open zip: " + file.error());
  auto reader = ZipReader::read(std::move(*file));
  if (!reader) return fail("read zip: " + reader.error());

  ParallelExtraction extraction;
  // The folders written to, as hashes: each is cleared once of the
  // temporary files of writes cut short by a kill (an earlier restore's).
  std::unordered_set<std::size_t> cleared;
  // The folder the last file went into, kept open for the next file of the
  // same folder: an archive lists a folder's files together.
  std::string open_relative;
  std::shared_ptr<const platform::FileHandle> open_folder;
  for (std::size_t i = 0; i < reader->entries().size(); ++i) {
    auto entry = reader->open_entry(i);
    if (!entry) {
      extraction.wait_all();
      return fail("zip entry: " + entry.error());
    }
    const ZipEntry& record = entry->entry();
    if (record.name == "manifest.json") continue;
    auto relative = checked_relative_path(record.name);
    if (!relative) continue;
    const fs::path target = *workspace / *relative;
    const std::string path = normal_path(root, *relative);
    extraction.make_way(path);
    // Where `location` resolves once no entry still being written can change
    // that: a path through a link waits for all of them.
    auto settled = [&](const fs::path& location, const std::string& normal) {
      auto where = resolved(location);
      if (where && *where != normal) {
        extraction.wait_all();
        where = resolved(location);
      }
      return where;
    };
    // Folders are made and opened one at a time, never through a link that
    // leads elsewhere, so what else is at work in the workspace cannot turn
    // one into such a link between this look and the write.
    if (record.is_folder()) {
      const auto where = settled(target, path);
      if (!lies_inside(where, root)) continue;
      extraction.claim(path, *where);
      (void)platform::resolve_beneath(*workspace, *relative, platform::MissingFolders::create);
      continue;
    }
    // A folder of the workspace may be a link; nothing is written through
    // one that leads elsewhere. A link at the target itself is replaced.
    const auto folder = settled(target.parent_path(), fs::path(path).parent_path().native());
    if (!lies_inside(folder, root)) continue;
    extraction.claim(path, normal_path(*folder, target.filename().native()));
    const auto slash = relative->rfind('/');
    const std::string_view folder_relative =
        slash == std::string::npos ? std::string_view() : std::string_view(*relative).substr(0, slash);
    if (!open_folder || folder_relative != open_relative) {
      auto opened = platform::resolve_beneath(*workspace, folder_relative, platform::MissingFolders::create);
      if (!opened) {
        open_folder.reset();
        continue;
      }
      open_folder = std::make_shared<const platform::FileHandle>(std::move(opened->folder));
      open_relative = folder_relative;
    }
    if (cleared.insert(std::hash<std::string>{}(*folder)).second)
      (void)platform::remove_stale_temp_files(*open_folder, platform::kStaleTempFileAge);
    // "./.env" and ".//.env" name the .env as well.
    const bool is_env = fs::path(*relative).lexically_normal() == ".env";
    extraction.extract(std::move(*entry), open_folder,
                       slash == std::string::npos ? *relative : relative->substr(slash + 1), is_env ? 0600 : 0644);
  }
  extraction.wait_all();
  Json answer = Json::object();
  answer["restored_count"] = extraction.restored();
  answer["status"] = "ok";
  return answer;
}

}  // namespace

Result<Json> restore_workspace_backup_locally(const std::string& workspace_id, const fs::path& zip_path) {
  platform::FileHandle held;
  return restore_locally(workspace_id, zip_path, held);
}

WorkspaceApiRequest workspace_import_request(const std::string& zip_path, std::uint16_t api_port) {
  WorkspaceApiRequest request;
  request.port = api_port;
  request.route = kWorkspaceImportRoute;
  request.body = Json{{"zip_path", zip_path}};
  request.parse_error_prefix = "parse";
  request.fallback = LocalFallback::WithoutConnection;
  return request;
}

Result<Json> import_workspace_backup(std::string workspace_id, std::string zip_path, std::uint16_t api_port) {
  // A start of the workspace under way, in this or another copy of the
  // program, ends first: its server is then there to be asked, and is not
  // spawned while the files are restored beside it. Another restore of the
  // workspace ends first too, so that two never leave a mix of both archives.
  platform::FileHandle held;
  if (auto workspace = checked_workspace_dir(workspace_id); workspace && platform::path_exists(*workspace))
    held = hold_workspace_folder(*workspace);
  return ask_workspace_api(workspace_import_request(zip_path, api_port),
                           [&] { return restore_locally(workspace_id, zip_path, held); });
}

}  // namespace tallowick
