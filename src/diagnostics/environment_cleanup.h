// Clearing the data root: the clean-up of an old environment (the
// `--clean-env` maintenance run) and the factory reset.
#pragma once

#include <string>

#include "core/result.h"
#include "platform/remove_tree.h"

namespace tallowick {

// Removes `<root>/venv` and/or `<root>/runtime` when asked and present.
// Answers "无需清理" when nothing was removed, else "已清理: venv, runtime",
// followed by " (注意: …)" when a removed venv leaves installed module
// folders in `<root>/modules` behind. Stops at the first failure:
// "清理 venv 失败: {}" (the runtime is then left alone), "清理 runtime 失败: {}".
// Entries that `refuse` names are not removed (see force_remove_dir).
// Refused, removing nothing, while environment work of this process goes on
// (see begin_environment_removal).
Result<std::string> cleanup_old_environment(const platform::RemovalRefusal& refuse, bool clean_venv,
                                            bool clean_runtime);

// Stops every server of the product, then removes the folders and files the
// program creates in the data root (workspaces, venv, runtime, run, logs,
// modules, bin, data; state.json, cli.json). Everything else in the root, the
// root itself included, stays. Every name is tried; failures are answered
// together: "部分重置失败: {name}: {error}; … (已清理: …)". Success:
// "已清理: {names}" or "无需清理（已是初始状态）", with " (已停止 {n} 个进程)"
// when servers were stopped. Refused, stopping and removing nothing, while
// environment work of this process goes on (see begin_environment_removal).
Result<std::string> factory_reset(const platform::RemovalRefusal& refuse);

}  // namespace tallowick
