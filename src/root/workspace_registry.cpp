/*
 * Keeps the workspace list and the current id in the app state file, and lays out each workspace's
 * folder under workspaces_dir. create_workspace and set_current_workspace take the app state lock,
 * then load, change and save while holding it, so two concurrent creates do not lose each other's
 * entry. list_workspaces and get_current_workspace_id load without the lock. Each id read from the
 * file is checked again before it becomes part of a path.
 */
#include "root/workspace_registry.h"

#include <algorithm>

#include "core/stderr.h"
#include "core/text.h"
#include "platform/file_io.h"
#include "root/app_state.h"
#include "root/data_root.h"
#include "root/workspace_id.h"
#include "root/workspace_scaffold.h"

namespace tallowick {
namespace {

// The item is marked current by an exact byte comparison with the stored current id. It is false
// when no current id is set.
WorkspaceListItem list_item(const WorkspaceMeta& meta, const std::filesystem::path& dir, const AppStateFile& state) {
  return {meta.id, meta.name, path_text(dir), state.current_workspace_id == meta.id};
}

bool is_listed(const AppStateFile& state, const std::string& id) {
  return std::any_of(state.workspaces.begin(), state.workspaces.end(),
                     [&](const WorkspaceMeta& w) { return w.id == id; });
}

// Both the root and the workspaces folder go through this helper, so each error message names the
// folder that failed.
Result<void> create_folder(const std::filesystem::path& dir, std::string_view what) {
  if (auto r = platform::create_dir_all(dir); !r) return fail("create " + std::string(what) + " failed: " + r.error());
  return ok();
}

}  // namespace

Result<WorkspaceListItem> create_workspace(std::string id_sent, std::string name, bool set_current) {
  auto id = validate_new_workspace_id(id_sent);
  if (!id) return fail(std::move(id).error());
  // Both the id and the name are checked before anything is created on disk, so a refused request
  // leaves no root folder behind.
  if (trim(name).empty()) return fail("workspace name is empty");
  const auto workspaces = workspaces_dir();
  if (auto r = create_folder(workspaces, "workspaces dir"); !r) return fail(std::move(r).error());

  // The load, the duplicate check and the save must all happen under the lock. Without it, two
  // concurrent creates could each save a list that lacks the other's entry.
  auto guard = lock_app_state();
  if (!guard) return fail(std::move(guard).error());
  const AppStateFile before = load_app_state();
  // Ids are compared byte for byte, so "First" and "first" can both exist.
  if (is_listed(before, *id)) return fail("workspace id already exists");
  AppStateFile state = before;
  state.workspaces.push_back({*id, std::move(name)});
  // The first workspace ever created becomes current even when set_current is false. A later one
  // becomes current only on request.
  if (set_current || !state.current_workspace_id) state.current_workspace_id = *id;
  // The state is saved before the folder is laid out, so a save failure leaves no folder for the
  // new id.
  if (auto r = save_app_state(state); !r) return fail(std::move(r).error());
  const auto dir = workspaces / *id;
  if (auto r = ensure_workspace_scaffold(dir); !r) {
    // A workspace whose folder cannot be laid out is not kept: every later
    // listing would fail on it, and creating it again once the cause is gone
    // would answer that it already exists. The lock is still held, so the
    // file holds nothing newer than `before`.
    (void)save_app_state(before);
    return fail(std::move(r).error());
  }
  // back() is the entry pushed above. The item's path comes from the joined folder.
  return list_item(state.workspaces.back(), dir, state);
}

Result<std::vector<WorkspaceListItem>> list_workspaces() {
  // The root and the workspaces folder are created first, so an empty registry still answers an
  // empty list.
  if (auto r = create_folder(resolve_root_dir(), "root"); !r) return fail(std::move(r).error());
  const auto workspaces = workspaces_dir();
  if (auto r = create_folder(workspaces, "workspaces dir"); !r) return fail(std::move(r).error());
  const AppStateFile state = load_app_state();
  std::vector<WorkspaceListItem> items;
  for (const auto& meta : state.workspaces) {
    // A hand-edited entry must not lead the scaffold out of the workspaces folder.
    if (auto r = check_workspace_id(meta.id); !r) return fail(std::move(r).error());
    const auto dir = workspaces / meta.id;
    // The scaffold only adds what is missing, so listing restores a deleted folder. The first
    // failure answers an error, never a partial list.
    if (auto r = ensure_workspace_scaffold(dir); !r) return fail(std::move(r).error());
    items.push_back(list_item(meta, dir, state));
  }
  return items;
}

Result<void> set_current_workspace(std::string id) {
  // A malformed id is refused before the lock is taken or the file is read, so nothing is written.
  auto dir = checked_workspace_dir(id);
  if (!dir) return fail(std::move(dir).error());
  auto guard = lock_app_state();
  if (!guard) return fail(std::move(guard).error());
  AppStateFile state = load_app_state();
  if (!is_listed(state, id)) return fail("workspace id not found");
  // Only a missing folder is laid out again. An existing one is left as it is, even when some of
  // its files are missing.
  if (!platform::entry_exists(*dir)) {
    eprint("workspace dir missing, recreating scaffold: " + path_text(*dir) + "\n");
    // On failure the current id is not saved.
    if (auto r = ensure_workspace_scaffold(*dir); !r) return r;
  }
  state.current_workspace_id = std::move(id);
  return save_app_state(state);
}

// The stored value is answered without checking that it is in the list.
std::optional<std::string> get_current_workspace_id() { return load_app_state().current_workspace_id; }

}  // namespace tallowick
