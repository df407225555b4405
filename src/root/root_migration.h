// Moving the data root to a folder the user chooses, and back.
//
// preflight_migrate_root is the dry run: what would move, how large it is,
// the free space at the target and whether the move may proceed.
// set_custom_root_dir records the new root, or clears it, in root_config.json
// and custom_root.txt (both in the default root) and, when asked, copies the
// data over and removes from the old root what arrived whole.
//
// What moves, directly under the root: the folders workspaces, venv,
// runtime, run, logs, modules, bin and the files state.json, cli.json.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_record.h"
#include "core/poison_mutex.h"
#include "platform/file_handle.h"
#include "root/data_root.h"

namespace tallowick {

struct MigrateEntry {
  std::string name;
  double size_mb = 0;
  bool exists_at_target = false;
  bool is_dir = false;

  static constexpr std::string_view json_name = "MigrateEntry";
  static constexpr auto json_fields() {
    return std::tuple{field("name", &MigrateEntry::name), field("sizeMb", &MigrateEntry::size_mb),
                      field("existsAtTarget", &MigrateEntry::exists_at_target), field("isDir", &MigrateEntry::is_dir)};
  }
};

struct MigratePreflight {
  std::string source_path;
  double source_size_mb = 0;
  std::string target_path;
  double target_free_mb = 0;
  std::vector<MigrateEntry> entries;
  bool can_migrate = false;
  std::string reason;

  static constexpr std::string_view json_name = "MigratePreflight";
  static constexpr auto json_fields() {
    return std::tuple{field("sourcePath", &MigratePreflight::source_path),
                      field("sourceSizeMb", &MigratePreflight::source_size_mb),
                      field("targetPath", &MigratePreflight::target_path),
                      field("targetFreeMb", &MigratePreflight::target_free_mb),
                      field("entries", &MigratePreflight::entries), field("canMigrate", &MigratePreflight::can_migrate),
                      field("reason", &MigratePreflight::reason)};
  }
};

struct MigrateDecision {
  bool can_migrate = false;
  std::string reason;
};

// The verdict on measured entries: nothing to move, or enough room for 1.1
// times the source and 100 MB more, or the shortage with both figures
// rounded to whole MB.
MigrateDecision decide_migration(const std::vector<MigrateEntry>& entries, double source_mb, double free_mb);

// Names a server of this program that runs on the data root in use, as
// "<workspace> (PID=<pid>)"; none when none runs. The backend knows how to
// tell; the migration only asks.
using LiveServerProbe = std::function<std::optional<std::string>()>;

// Error: "请使用绝对路径" for a target that is not absolute. A move that
// set_custom_root_dir would refuse (towards a folder inside the old root, or
// while `live_server` names a running server) is answered as not possible,
// with the move's own reason; so is one during environment work or a server
// start ("后台服务正在启动，请等待启动完成后再迁移数据目录").
Result<MigratePreflight> preflight_migrate_root(std::string target_path, const LiveServerProbe& live_server);

// A hold on the root's Python environment, from its start to its end:
// work in it (a venv made, pip installing or removing, a server started from
// it), or a removal of it (a clean-up, a factory reset). Work writes in the
// venv folder and the workspaces that a move of the data root copies and then
// removes, and that a removal removes; so work excludes both: a move that
// copied the environment half-written, or a removal that went on beside the
// work, would lose it, or leave a venv half-made or a server running from
// removed files, while both answered as if all had been done. The hold counts
// in this process and marks the data root for every other process of the
// program on it (two instances of one user whose single-instance locks lie in
// different runtime folders, as through su or sudo, share the root). The venv
// and pip children of work hold the lock of `<root>/venv` with their program
// and keep it when it is killed; a change takes that lock too, so that work
// left running by a killed program holds a change off as well.
class EnvironmentHold {
 public:
  // A hold whose end calls `release`.
  explicit EnvironmentHold(void (*release)()) : release_(release) {}
  EnvironmentHold(EnvironmentHold&& other) noexcept
      : release_(std::exchange(other.release_, nullptr)),
        root_mark_(std::move(other.root_mark_)),
        environment_lock_(std::move(other.environment_lock_)) {}
  EnvironmentHold(const EnvironmentHold&) = delete;
  EnvironmentHold& operator=(const EnvironmentHold&) = delete;
  EnvironmentHold& operator=(EnvironmentHold&&) = delete;
  ~EnvironmentHold() {
    if (release_ != nullptr) release_();
  }

  // Keeps the data root's mark for as long as the hold lasts.
  void keep_root_mark(platform::FileHandle mark) { root_mark_ = std::move(mark); }
  // Keeps the lock of the root's environment folder for as long as the hold
  // lasts.
  void keep_environment_lock(platform::FileHandle lock) { environment_lock_ = std::move(lock); }

 private:
  void (*release_)();
  platform::FileHandle root_mark_;
  platform::FileHandle environment_lock_;
};

// Environment work. Error: "数据目录正在迁移，请等待迁移完成后再安装或更新
// Python 环境" while a move that copies data is under way (in this or another
// process on the data root); "数据目录正在清理，请等待清理完成后再安装或更新
// Python 环境" while a removal is.
Result<EnvironmentHold> begin_environment_work();

// `work` run under environment work's hold; its refusal when refused.
template <class Work>
auto with_environment_work(Work&& work) -> decltype(work()) {
  auto held = begin_environment_work();
  if (!held) return fail(std::move(held).error());
  return work();
}

// A server start, for the whole of it (once it is over, the server's pid
// file names it to the move's and the reset's checks of running servers).
// Error: "数据目录正在迁移，请等待迁移完成后再启动服务" during a move,
// "数据目录正在清理，请等待清理完成后再启动服务" during a removal.
Result<EnvironmentHold> begin_server_start();

// A removal of the environment. Error: "后台服务正在启动，请等待启动完成后再清
// 理或重置" while a server start goes on, "Python 环境正在安装或更新，请等待完成
// 后再清理或重置" while other environment work does (a venv or pip that a
// killed program left running in `<root>/venv` among it), "数据目录正在迁移，请等待迁
// 移完成后再清理或重置" while a move that copies data is under way (in this or
// another process on the data root), "数据目录正在清理，请等待清理完成后再清理
// 或重置" while another removal is.
Result<EnvironmentHold> begin_environment_removal();

// Held for the whole of set_custom_root_dir; a holder that ended in a panic
// leaves it broken for the rest of the process.
extern PoisonMutex ROOT_MIGRATION_LOCK;

// Records `path` (trimmed; none, empty or blank clears the custom root) as
// the data root; with `migrate` it first copies the moved items of the root
// in use to it and afterwards removes from the old root those that arrived
// whole (not when TALLOWICK_ROOT names the old root, which stays in use).
// Each item is copied under a partial name (".<name>.partial") and renamed
// when whole, so an interrupted move is never taken for a finished one; an
// item that did not arrive whole leaves no copy. When the workspaces,
// state.json or cli.json do not arrive, the move is undone and fails.
// A move towards a folder inside the old root, while `live_server` names
// a running server, or while environment work, a server start, another
// such move or a removal of the environment goes on (in this process, or in
// another on the old root: "数据目录正在迁移，请等待迁移完成后再迁移数据目录",
// "数据目录正在清理，请等待清理完成后再迁移数据目录"), is refused before
// anything is created; so is a change of
// the root in use without a move while `live_server` names a running server
// or a server start of this process goes on ("后台服务正在启动，请等待启动完成后
// 再更换数据目录"). Server starts are held off while `live_server` is asked
// and the change is recorded, so the probe must begin no work of its own.
Result<RootDirInfo> set_custom_root_dir(std::optional<std::string> path, bool migrate,
                                        const LiveServerProbe& live_server);

// Removes what a move killed in the middle of its copying left in its target
// (the partial copies, which only a later move there would remove
// otherwise). For the start of the program, before any move is under way.
void remove_partial_copies_of_interrupted_move();

}  // namespace tallowick
