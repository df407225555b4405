#include "root/root_migration.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "core/command_table.h"
#include "core/os_error.h"
#include "core/stderr.h"
#include "core/text.h"
#include "platform/disk_space.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "platform/file_tree.h"
#include "platform/folder_lock.h"
#include "platform/paths.h"
#include "platform/remove_tree.h"
#include "platform/system_text.h"

namespace tallowick {

PoisonMutex ROOT_MIGRATION_LOCK;

namespace {

// What uses the root's folders beside a change of them: environment work, or
// a server start (which runs the environment's Python and writes the
// workspace's and the run folder's files until its pid file names the server
// to the move's and the reset's own checks).
enum class RootWork { environment, server_start };
// A change of the root's folders: a move that copies data, or a removal of
// the environment.
enum class RootChange { move, removal };

// Which works and which change are under way.
std::mutex environment_state_lock;
std::array<int, 2> works_under_way{};
std::optional<RootChange> change_under_way;

// What a work is told while a change goes on, by work and change.
constexpr std::array<std::array<std::string_view, 2>, 2> kWorkRefusals = {{
    {"数据目录正在迁移，请等待迁移完成后再安装或更新 Python 环境",
     "数据目录正在清理，请等待清理完成后再安装或更新 Python 环境"},
    {"数据目录正在迁移，请等待迁移完成后再启动服务", "数据目录正在清理，请等待清理完成后再启动服务"},
}};

// What a change is told while a work goes on, by change and work.
constexpr std::array<std::array<std::string_view, 2>, 2> kChangeRefusals = {{
    {"Python 环境正在安装或更新，请等待完成后再迁移数据目录", "后台服务正在启动，请等待启动完成后再迁移数据目录"},
    {"Python 环境正在安装或更新，请等待完成后再清理或重置", "后台服务正在启动，请等待启动完成后再清理或重置"},
}};

// What a change is told while another change goes on, by change and the
// other change: a move copying the data that a reset removes, or copying
// the data that another move removes, would put a half copy in use.
constexpr std::array<std::array<std::string_view, 2>, 2> kChangeDuringChangeRefusals = {{
    {"数据目录正在迁移，请等待迁移完成后再迁移数据目录", "数据目录正在清理，请等待清理完成后再迁移数据目录"},
    {"数据目录正在迁移，请等待迁移完成后再清理或重置", "数据目录正在清理，请等待清理完成后再清理或重置"},
}};

std::string work_refusal(RootWork work, RootChange change) {
  return std::string(kWorkRefusals[static_cast<int>(work)][static_cast<int>(change)]);
}

std::string change_refusal(RootChange change, RootWork work) {
  return std::string(kChangeRefusals[static_cast<int>(change)][static_cast<int>(work)]);
}

std::string change_refusal(RootChange change, RootChange other) {
  return std::string(kChangeDuringChangeRefusals[static_cast<int>(change)][static_cast<int>(other)]);
}

// The work under way that a change must wait for, a start first.
std::optional<RootWork> work_under_way_locked() {
  if (works_under_way[static_cast<int>(RootWork::server_start)] > 0) return RootWork::server_start;
  if (works_under_way[static_cast<int>(RootWork::environment)] > 0) return RootWork::environment;
  return std::nullopt;
}

// Why `change` may not begin beside the work or the change under way in this
// process; none when it may.
std::optional<std::string> change_refused_here_locked(RootChange change) {
  if (auto work = work_under_way_locked()) return change_refusal(change, *work);
  if (change_under_way) return change_refusal(change, *change_under_way);
  return std::nullopt;
}

// Works and changes mark the data root for the other processes of the
// program on it, each by a mark of its kind; a work looks for the changes'
// marks once its own is made, a change for the works' and the other
// changes', so that of a work and a change, or of two changes, begun at once
// in two processes at least one sees the other. A root that takes no mark (not
// there yet, or on a file system without locks) is worked on and changed as
// within one process.
unsigned work_mark(RootWork work) { return static_cast<unsigned>(work); }
unsigned change_mark(RootChange change) { return 2 + static_cast<unsigned>(change); }

// The work that a process has marked the root open in `root` for, a start
// first.
std::optional<RootWork> work_marked(const platform::FileHandle& root) {
  for (RootWork work : {RootWork::server_start, RootWork::environment})
    if (platform::folder_marked(root, work_mark(work))) return work;
  return std::nullopt;
}

// The change that a process other than the holder of `root` has marked the
// root for, a move first.
std::optional<RootChange> change_marked(const platform::FileHandle& root) {
  for (RootChange change : {RootChange::move, RootChange::removal})
    if (platform::folder_marked(root, change_mark(change))) return change;
  return std::nullopt;
}

// Why `change` may not begin beside what a process has marked the root open
// in `root` for; none when it may.
std::optional<std::string> change_refused_by_marks(RootChange change, const platform::FileHandle& root) {
  if (auto work = work_marked(root)) return change_refusal(change, *work);
  if (auto other = change_marked(root)) return change_refusal(change, *other);
  return std::nullopt;
}

// Marks `root` for `change`. Error: the change's refusal while a work or
// another change of another process goes on there.
Result<platform::FileHandle> mark_root_for_change(RootChange change, const std::filesystem::path& root) {
  auto mark = platform::mark_folder(root, change_mark(change));
  if (!mark) return platform::FileHandle();
  if (auto refused = change_refused_by_marks(change, *mark)) return fail(std::move(*refused));
  return std::move(*mark);
}

// Marks the root in use for `work`. Error: the work's refusal while a change
// of that root goes on in another process.
Result<platform::FileHandle> mark_root_for_work(RootWork work) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::filesystem::path root = resolve_root_dir();
    auto mark = platform::mark_folder(root, work_mark(work));
    if (!mark) return platform::FileHandle();
    for (RootChange change : {RootChange::move, RootChange::removal})
      if (platform::folder_marked(*mark, change_mark(change))) return fail(work_refusal(work, change));
    // A move that ended meanwhile has put another root in use: that one is
    // marked instead.
    if (resolve_root_dir() == root) return std::move(*mark);
  }
  return platform::FileHandle();
}

// The lock of the root's environment folder, which the venv and pip children
// of environment work hold with the program that started them: when that
// program is killed (a crash, kill -9), its mark goes with it while they run
// on and keep the lock, so the lock alone tells of their work. Taken for as
// long as the change lasts; none where there is no environment (or no lock
// on its file system). Error: the change's refusal while another holds it.
Result<platform::FileHandle> hold_root_environment(RootChange change, const std::filesystem::path& root) {
  auto lock = platform::try_lock_folder(root / "venv");
  if (!lock) return platform::FileHandle();
  if (!*lock) return fail(change_refusal(change, RootWork::environment));
  return std::move(**lock);
}

// Why `change` of `root` may not begin now; none when it may.
std::optional<std::string> change_refused(RootChange change, const std::filesystem::path& root) {
  {
    std::lock_guard lock(environment_state_lock);
    if (auto refused = change_refused_here_locked(change)) return refused;
  }
  if (auto folder = platform::open_folder(root)) {
    if (auto refused = change_refused_by_marks(change, *folder)) return refused;
  }
  if (auto environment = hold_root_environment(change, root); !environment) return std::move(environment).error();
  return std::nullopt;
}

// Marks `change` of `root` under way until the hold ends; work begun
// meanwhile is refused. Error: the change's refusal while work goes on,
// marking nothing.
Result<EnvironmentHold> begin_change(RootChange change, const std::filesystem::path& root) {
  {
    std::lock_guard lock(environment_state_lock);
    if (auto refused = change_refused_here_locked(change)) return fail(std::move(*refused));
    change_under_way = change;
  }
  EnvironmentHold hold([] {
    std::lock_guard held(environment_state_lock);
    change_under_way.reset();
  });
  auto mark = mark_root_for_change(change, root);
  if (!mark) return fail(std::move(mark).error());
  hold.keep_root_mark(std::move(*mark));
  auto environment = hold_root_environment(change, root);
  if (!environment) return fail(std::move(environment).error());
  hold.keep_environment_lock(std::move(*environment));
  return hold;
}

constexpr std::string_view kSwitchDuringStart = "后台服务正在启动，请等待启动完成后再更换数据目录";

// Holds off server starts for as long as the lock is kept, while the root in
// use changes without a move: a start begun before would spawn its server on
// the root being left, out of the program's sight. Error: the refusal while a
// start goes on.
Result<std::unique_lock<std::mutex>> hold_off_server_starts() {
  std::unique_lock lock(environment_state_lock);
  if (works_under_way[static_cast<int>(RootWork::server_start)] > 0) return fail(std::string(kSwitchDuringStart));
  return lock;
}

// Counts `work` under way until the hold ends. Error: the work's refusal
// while a change goes on.
template <RootWork work>
Result<EnvironmentHold> begin_work() {
  {
    std::lock_guard lock(environment_state_lock);
    if (change_under_way) return fail(work_refusal(work, *change_under_way));
    ++works_under_way[static_cast<int>(work)];
  }
  EnvironmentHold hold([] {
    std::lock_guard held(environment_state_lock);
    --works_under_way[static_cast<int>(work)];
  });
  auto mark = mark_root_for_work(work);
  if (!mark) return fail(std::move(mark).error());
  hold.keep_root_mark(std::move(*mark));
  return hold;
}

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 7> kMovedFolders = {"workspaces", "venv", "runtime", "run",
                                                           "logs",       "modules", "bin"};
constexpr std::array<std::string_view, 2> kMovedFiles = {"state.json", "cli.json"};
constexpr std::string_view kCriticalFolder = "workspaces";
constexpr double kBytesPerMb = 1048576.0;

constexpr std::string_view kTargetInsideRoot = "目标路径位于当前数据目录或待迁移的目录之内，请选择其他位置";
constexpr std::string_view kNotAFolder = "指定的路径已存在但不是目录";

// Why no data moves while `server` runs on the root: its files would be
// copied and removed under it.
std::string server_running(const std::string& server) {
  return "检测到后台服务正在运行（" + server + "），请先停止服务后再迁移数据目录";
}

// Why the root in use does not change while `server` runs on it: the server
// would run on, out of the program's sight, on the port the new root's server
// needs.
std::string server_running_on_switch(const std::string& server) {
  return "检测到后台服务正在运行（" + server + "），请先停止服务后再更换数据目录";
}

// The components of a path, without empty and "." ones: "/a//b/./" and
// "/a/b" give the same list.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    out.push_back(part.native());
  }
  return out;
}

// The path with links resolved as far as it exists; the plain absolute form
// when the system cannot resolve it.
fs::path resolved(const fs::path& path) {
  auto absolute = platform::absolute_path(path);
  if (!absolute) return path.lexically_normal();
  auto canonical = platform::weakly_canonical_path(*absolute);
  return canonical ? *canonical : absolute->lexically_normal();
}

// Written alike, or the same folder reached through links.
bool same_path(const fs::path& a, const fs::path& b) {
  return components(a) == components(b) || components(resolved(a)) == components(resolved(b));
}

bool starts_with(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// Whether `target` lies inside the root or inside one of its moved folders
// (which a link may place elsewhere): a copy there would descend into
// itself, and the clean-up would delete the new root.
bool inside_moved_data(const fs::path& root, const fs::path& target) {
  const auto target_parts = components(resolved(target));
  const auto root_parts = components(resolved(root));
  if (target_parts.size() > root_parts.size() && starts_with(target_parts, root_parts)) return true;
  for (std::string_view name : kMovedFolders) {
    const fs::path folder = root / name;
    if (platform::path_is_dir(folder) && starts_with(target_parts, components(resolved(folder)))) return true;
  }
  return false;
}

std::string whole_mb(double mb) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", mb);  // ties go to the even neighbour
  return text;
}

// Where an item is copied until it is whole. An interrupted move leaves it
// under this name, which no later move takes for the item itself.
fs::path partial_path(const fs::path& root, std::string_view name) {
  return root / ("." + std::string(name) + ".partial");
}

// Never through a link, never into another file system mounted inside.
void remove_item(const fs::path& path) { (void)platform::remove_tree(path, {}); }

// The target of the move under way, noted in the default root before anything
// is copied and removed once the copying ends, so that the partial copies of
// a move killed in the middle can be found again. The moving process holds
// the note locked, so that those of a move under way in another process are
// never taken for them.
fs::path move_target_note_path() { return default_root_dir() / "migration_target.txt"; }
constexpr std::uint64_t kMaxNote = 64 * 1024;

// "entries that could not be copied: " and the first ten of them, each with
// why.
std::string not_copied_text(const std::vector<platform::CopyFailure>& failures) {
  constexpr std::size_t kNamed = 10;
  std::vector<std::string> named;
  for (std::size_t i = 0; i < failures.size() && i < kNamed; ++i) {
    named.push_back(path_text(failures[i].source) + " (" + failures[i].error + ")");
  }
  std::string text = "entries that could not be copied: " + join_texts(named, "; ");
  if (failures.size() > kNamed) text += "; and " + std::to_string(failures.size() - kNamed) + " more";
  return text;
}

// Copies one moved item to its partial name and renames it to `target` once
// the copy is whole. Answers why it did not arrive; what was copied of it is
// gone again.
Result<void> copy_moved_item(const fs::path& source, const fs::path& target, std::string_view name, bool is_dir) {
  const fs::path partial = partial_path(target.parent_path(), name);
  remove_item(partial);  // what an interrupted move left
  Result<void> copied = ok();
  if (is_dir) {
    auto failed = platform::copy_tree(source, partial);
    if (!failed) {
      copied = fail(std::move(failed).error());
    } else if (!failed->empty()) {
      for (const platform::CopyFailure& f : *failed) {
        eprint("copy file " + path_text(f.source) + " -> " + path_text(f.target) + ": " + f.error + "\n");
      }
      copied = fail(not_copied_text(*failed));
    }
  } else {
    // Read and written here rather than by a library's copy, which would
    // report a full disk as an I/O error.
    const auto info = platform::file_info(source);
    auto bytes = platform::read_file(source);
    auto created = bytes ? platform::write_new_file(partial, *bytes, info ? info->mode & 0777 : 0644)
                         : fail(std::move(bytes).error());
    if (!created) copied = fail(std::move(created).error());
    else if (!*created) copied = fail(path_text(partial) + " is in the way");
  }
  if (copied) {
    if (auto renamed = platform::rename_entry(partial, target); !renamed)
      copied = fail("rename " + path_text(partial) + ": " + renamed.error());
  }
  if (!copied) remove_item(partial);
  return copied;
}

// Copies the moved items that `from` has and `to` lacks. Answers the items of
// `from` that arrived whole; the others stay where they are. When a critical
// item (the workspaces or one of the two files) does not arrive, what this
// move copied is removed again and the move fails.
Result<std::vector<fs::path>> copy_moved_items(const fs::path& from, const fs::path& to) {
  std::vector<fs::path> arrived;
  std::vector<fs::path> placed;  // under `to`
  std::size_t problems = 0;
  auto abort = [&](std::string_view kind, std::string_view name, const std::string& error) {
    for (const fs::path& item : placed) remove_item(item);
    return fail("关键" + std::string(kind) + " " + std::string(name) + " 复制失败，已中止迁移，配置未更改。错误: " + error);
  };
  for (std::string_view name : kMovedFolders) {
    const fs::path source = from / name;
    const fs::path target = to / name;
    if (!platform::path_is_dir(source) || platform::entry_exists(target)) continue;
    if (auto r = copy_moved_item(source, target, name, true); !r) {
      eprint("migrate dir " + std::string(name) + ": " + r.error() + "\n");
      // Without every workspace file the new root would show damaged
      // workspaces; the old root stays the one in use.
      if (name == kCriticalFolder) return abort("目录", name, r.error());
      ++problems;
      continue;
    }
    placed.push_back(target);
    arrived.push_back(source);
  }
  for (std::string_view name : kMovedFiles) {
    const fs::path source = from / name;
    const fs::path target = to / name;
    if (!platform::path_is_file(source) || platform::entry_exists(target)) continue;
    if (auto r = copy_moved_item(source, target, name, false); !r) {
      eprint("migrate file " + std::string(name) + ": " + r.error() + "\n");
      // Without state.json the new root would list no workspaces; neither
      // small file is worth a root that lacks it.
      return abort("文件", name, r.error());
    }
    placed.push_back(target);
    arrived.push_back(source);
  }
  if (problems > 0) eprint("migration completed with " + std::to_string(problems) + " non-critical errors\n");
  return arrived;
}

void remove_from_old_root(const std::vector<fs::path>& items) {
  for (const fs::path& item : items) {
    // A file, or a link to a folder: only the link goes. A file that stays
    // is passed over.
    const auto info = platform::file_info(item, platform::Links::no_follow);
    const platform::TreeRemoval removal = platform::remove_tree(item, {});
    if (removal.error && info && info->kind == platform::FileKind::directory) {
      eprint("cleanup old " + path_text(item) + ": " + *removal.error + "\n");
    }
  }
}

Result<void> check_new_folder(const fs::path& folder) {
  if (auto r = platform::create_dir_all(folder); !r) return fail("无法创建目标目录: " + r.error());
  const fs::path probe = folder / ".tallowick_write_test";
  // A probe left by a crash goes first (a link only as a link); the new one is
  // created exclusively and never through a link that someone planted since.
  (void)platform::remove_entry(probe);
  auto created = platform::write_new_file(probe, "test");
  if (!created) return fail("目标目录无写入权限: " + created.error());
  if (!*created) return fail("目标目录无写入权限: " + os_error_text(EEXIST));
  (void)platform::remove_entry(probe);
  return ok();
}

Result<void> record_root(const std::optional<std::string>& root) {
  if (auto r = platform::create_dir_all(default_root_dir()); !r) return fail("create default root dir failed: " + r.error());
  const RootConfig config{root};
  if (auto r = platform::write_file_atomic(root_config_path(), to_pretty_json_text(to_json_value(config))); !r)
    return fail("write root_config.json failed: " + r.error());
  if (root) {
    if (auto r = platform::write_file_atomic(custom_root_txt_path(), *root); !r)
      return fail("write custom_root.txt failed: " + r.error());
  } else {
    (void)platform::remove_entry(custom_root_txt_path());
  }
  return ok();
}

}  // namespace

Result<EnvironmentHold> begin_environment_work() { return begin_work<RootWork::environment>(); }

Result<EnvironmentHold> begin_server_start() { return begin_work<RootWork::server_start>(); }

Result<EnvironmentHold> begin_environment_removal() { return begin_change(RootChange::removal, resolve_root_dir()); }

void remove_partial_copies_of_interrupted_move() {
  auto guard = ROOT_MIGRATION_LOCK.lock();
  if (!guard) return;
  const fs::path path = move_target_note_path();
  if (!platform::entry_exists(path)) return;
  auto note = platform::try_lock_file(path);
  if (!note || !*note) return;  // a move under way in another process
  auto target = (*note)->read_to_end(kMaxNote);
  if (const fs::path root(target ? *target : std::string()); root.is_absolute()) {
    for (std::string_view name : kMovedFolders) remove_item(partial_path(root, name));
    for (std::string_view name : kMovedFiles) remove_item(partial_path(root, name));
  }
  (void)platform::remove_entry(path);
}

MigrateDecision decide_migration(const std::vector<MigrateEntry>& entries, double source_mb, double free_mb) {
  if (entries.empty()) return {false, "当前数据目录为空，无需迁移"};
  const double needed_mb = 1.1 * source_mb;
  if (free_mb > 100 + needed_mb) {
    const bool any_at_target =
        std::any_of(entries.begin(), entries.end(), [](const MigrateEntry& e) { return e.exists_at_target; });
    return {true, any_at_target ? "目标路径已存在部分数据，已有数据将被跳过" : "可以迁移"};
  }
  return {false, "目标磁盘空间不足（需要 " + whole_mb(needed_mb) + " MB，可用 " + whole_mb(free_mb) + " MB）"};
}

Result<MigratePreflight> preflight_migrate_root(std::string target_path, const LiveServerProbe& live_server) {
  const std::string target_text(trim(target_path));
  const fs::path target(target_text);
  if (!target.is_absolute()) return fail("请使用绝对路径");
  // The move refuses such a path; measured, the system would see it cut short.
  if (platform::holds_nul(target_text))
    return fail(command_detail::path_holds_nul_error("targetPath", "preflight_migrate_root"));

  const fs::path source = resolve_root_dir();
  MigratePreflight answer;
  answer.source_path = path_text(source);
  answer.target_path = target_text;
  if (same_path(source, target)) {
    answer.reason = "目标路径与当前路径相同";
    return answer;
  }

  std::uint64_t total = 0;
  for (std::string_view name : kMovedFolders) {
    const fs::path item = source / name;
    if (!platform::path_is_dir(item)) continue;
    const std::uint64_t bytes = platform::dir_size_bytes(item);
    total += bytes;
    answer.entries.push_back({std::string(name), bytes / kBytesPerMb, platform::entry_exists(target / name), true});
  }
  for (std::string_view name : kMovedFiles) {
    const fs::path item = source / name;
    const auto info = platform::file_info(item);
    if (!info || info->kind != platform::FileKind::regular) continue;
    const std::uint64_t bytes = info->size;
    total += bytes;
    answer.entries.push_back({std::string(name), bytes / kBytesPerMb, platform::entry_exists(target / name), false});
  }
  answer.source_size_mb = total / kBytesPerMb;
  answer.target_free_mb = platform::available_disk_bytes(target).value_or(0) / kBytesPerMb;

  if (!answer.entries.empty() && inside_moved_data(source, target)) {
    answer.reason = kTargetInsideRoot;
    return answer;
  }
  // The move would refuse a file in the way: the check says so rather than
  // "可以迁移".
  if (!answer.entries.empty() && platform::path_exists(target) && !platform::path_is_dir(target)) {
    answer.reason = kNotAFolder;
    return answer;
  }
  // The move itself would refuse: the check says so rather than "可以迁移".
  if (!answer.entries.empty()) {
    if (auto server = live_server(); server) {
      answer.reason = server_running(*server);
      return answer;
    }
    if (auto refused = change_refused(RootChange::move, source)) {
      answer.reason = std::move(*refused);
      return answer;
    }
  }
  auto decision = decide_migration(answer.entries, answer.source_size_mb, answer.target_free_mb);
  answer.can_migrate = decision.can_migrate;
  answer.reason = std::move(decision.reason);
  return answer;
}

Result<RootDirInfo> set_custom_root_dir(std::optional<std::string> path, bool migrate,
                                        const LiveServerProbe& live_server) {
  auto guard = ROOT_MIGRATION_LOCK.lock();
  if (!guard) return fail("lock failed: " + guard.error());

  std::optional<std::string> recorded;
  if (path && !trim(*path).empty()) recorded = std::string(trim(*path));
  if (recorded) {
    const fs::path folder(*recorded);
    if (!folder.is_absolute()) return fail("请使用绝对路径（如 D:\\MyData\\.tallowick 或 /data/tallowick）");
    if (platform::path_exists(folder) && !platform::path_is_dir(folder)) return fail(std::string(kNotAFolder));
  }

  // Whether data moves, and whether it may, is settled before anything is
  // created, so that a refused move leaves no trace.
  const fs::path old_root = resolve_root_dir();
  const fs::path new_root = recorded ? fs::path(*recorded) : default_root_dir();
  const bool copy = migrate && !same_path(old_root, new_root) && platform::path_exists(old_root);
  std::optional<EnvironmentHold> moving;
  std::unique_lock<std::mutex> switching;
  if (copy) {
    if (inside_moved_data(old_root, new_root)) return fail(std::string(kTargetInsideRoot));
    // Marked before the server is asked for, so that no work begins between
    // the checks and the copy.
    auto hold = begin_change(RootChange::move, old_root);
    if (!hold) return fail(std::move(hold).error());
    moving.emplace(std::move(*hold));
    if (auto server = live_server(); server) return fail(server_running(*server));
  } else if (!same_path(old_root, new_root) && !env_root_dir()) {
    auto held = hold_off_server_starts();
    if (!held) return fail(std::move(held).error());
    switching = std::move(*held);
    if (auto server = live_server(); server) return fail(server_running_on_switch(*server));
  }

  if (recorded) {
    if (auto r = check_new_folder(new_root); !r) return fail(std::move(r).error());
  }

  std::vector<fs::path> arrived;
  if (copy) {
    if (auto r = platform::create_dir_all(new_root); !r) return fail("无法创建目标目录: " + r.error());
    const fs::path note_path = move_target_note_path();
    (void)platform::create_dir_all(note_path.parent_path());
    auto note = platform::try_lock_file(note_path);
    const bool noted = note && *note && (*note)->truncate(0) && (*note)->write_all_at(new_root.native(), 0);
    auto copied = copy_moved_items(old_root, new_root);
    if (noted) (void)platform::remove_entry(note_path);  // before the lock goes with the handle
    if (!copied) return fail(std::move(copied).error());
    arrived = std::move(*copied);
    if (!platform::path_is_dir(new_root)) return fail("迁移完成后目标目录不可访问，未更改配置。请检查磁盘连接后重试。");
  }

  if (auto r = record_root(recorded); !r) return fail(std::move(r).error());

  // A root named by TALLOWICK_ROOT stays in use, so it keeps its data.
  if (copy && !env_root_dir()) remove_from_old_root(arrived);

  return RootDirInfo{path_text(default_root_dir()), path_text(resolve_root_dir()), recorded};
}

}  // namespace tallowick
