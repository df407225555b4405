/*
 * Clears parts of the data root in two ways. cleanup_old_environment removes only venv and runtime
 * and stops at the first failure. factory_reset first stops the product's processes, then tries
 * every fixed folder and file name and collects the failures. Both take an environment-removal
 * guard before anything else and hold it until they return, so Python environment work cannot
 * begin in the meantime. Both hand folder removal to force_remove_dir with the caller's refusal
 * check, and both answer with the removed names joined in the order they were tried.
 */
#include "diagnostics/environment_cleanup.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "backend/stop_all.h"
#include "core/text.h"
#include "diagnostics/force_remove.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "root/app_state.h"
#include "root/data_root.h"
#include "root/root_migration.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

// Whether the optional modules' folder holds at least one module folder.
bool has_module_folders(const fs::path& modules) {
  auto entries = platform::list_dir(modules);
  // A modules folder that is absent or cannot be listed counts as holding no module folders, so no
  // note is added.
  if (!entries) return false;
  return std::any_of(entries->begin(), entries->end(), [&](const platform::DirEntry& entry) {
    return entry.kind == platform::FileKind::directory ||
           (entry.kind == platform::FileKind::symlink && platform::path_is_dir(modules / entry.name));
  });
}

// The order here is the order of names in the reset's answer, and all folders are tried before the
// files.
constexpr std::array<std::string_view, 8> kResetFolders = {"workspaces", "venv", "runtime", "run",
                                                           "logs",       "modules", "bin",  "data"};
constexpr std::array<std::string_view, 2> kResetFiles = {"state.json", "cli.json"};

Result<void> remove_reset_file(const fs::path& path, std::string_view name) {
  // state.json goes under the state lock, so no save interleaves with it.
  std::optional<AppStateLock> guard;
  // The optional takes the state lock only for state.json and releases it when the function
  // returns, after the removal.
  if (name == "state.json") {
    auto locked = lock_app_state();
    if (!locked) return fail(std::move(locked).error());
    guard.emplace(std::move(*locked));
  }
  if (auto removed = platform::remove_entry(path); !removed) return fail(std::move(removed).error());
  return ok();
}

}  // namespace

Result<std::string> cleanup_old_environment(const platform::RemovalRefusal& refuse, bool clean_venv,
                                            bool clean_runtime) {
  auto removal = begin_environment_removal();
  if (!removal) return fail(std::move(removal).error());
  const fs::path root = resolve_root_dir();
  std::vector<std::string> removed;
  std::vector<std::string> notes;
  if (clean_venv && platform::path_exists(root / "venv")) {
    // The check runs before the venv goes. If the venv removal fails, the early return drops the
    // note.
    if (has_module_folders(root / "modules")) {
      notes.emplace_back("注意: 清理 venv 后已安装的外置模块（vector-memory 等）可能需要重新安装");
    }
    if (auto r = force_remove_dir(root / "venv", refuse); !r) return fail("清理 venv 失败: " + r.error());
    removed.emplace_back("venv");
  }
  if (clean_runtime && platform::path_exists(root / "runtime")) {
    if (auto r = force_remove_dir(root / "runtime", refuse); !r) return fail("清理 runtime 失败: " + r.error());
    removed.emplace_back("runtime");
  }
  // Example: both asked and present, with a module folder, gives "已清理: venv, runtime (注意: …)".
  if (removed.empty()) return std::string("无需清理");
  std::string answer = "已清理: " + join_texts(removed, ", ");
  if (!notes.empty()) answer += " (" + join_texts(notes, "; ") + ")";
  return answer;
}

Result<std::string> factory_reset(const platform::RemovalRefusal& refuse) {
  auto removal = begin_environment_removal();
  if (!removal) return fail(std::move(removal).error());
  // Servers are stopped before any removal. Only their count is kept, and it appears in the answer
  // only on success.
  const std::size_t stopped = tallowick_stop_all_processes().size();
  const fs::path root = resolve_root_dir();
  std::vector<std::string> removed;
  std::vector<std::string> failures;
  for (std::string_view name : kResetFolders) {
    const fs::path path = root / name;
    if (!platform::path_exists(path)) continue;
    if (auto r = force_remove_dir(path, refuse)) {
      removed.emplace_back(name);
    } else {
      failures.push_back(std::string(name) + ": " + r.error());
    }
  }
  for (std::string_view name : kResetFiles) {
    const fs::path path = root / name;
    if (!platform::path_exists(path)) continue;
    if (auto r = remove_reset_file(path, name)) {
      removed.emplace_back(name);
    } else {
      failures.push_back(std::string(name) + ": " + r.error());
    }
  }
  // Example: logs refused while venv, data and state.json go gives "部分重置失败: logs: … (已清理: venv,
  // data, state.json)".
  if (!failures.empty()) {
    std::string answer = "部分重置失败: " + join_texts(failures, "; ");
    if (!removed.empty()) answer += " (已清理: " + join_texts(removed, ", ") + ")";
    return fail(std::move(answer));
  }
  std::string answer = removed.empty() ? std::string("无需清理（已是初始状态）") : "已清理: " + join_texts(removed, ", ");
  if (stopped != 0) answer += " (已停止 " + std::to_string(stopped) + " 个进程)";
  return answer;
}

}  // namespace tallowick
