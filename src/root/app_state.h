// state.json: the list of workspaces, the current one and the user's
// switches, with its start-up schema migration and the commands that only
// read or flip a switch.
//
// There is no copy in memory: every operation loads the file, changes what it
// needs and saves it at once. Every load-change-save holds STATE_LOCK, so two
// writers in this process never undo each other's change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.h"
#include "core/poison_mutex.h"
#include "platform/file_handle.h"

namespace tallowick {

struct WorkspaceMeta {
  std::string id;
  std::string name;

  static constexpr std::string_view json_name = "WorkspaceMeta";
  static constexpr auto json_fields() {
    return std::tuple{field("id", &WorkspaceMeta::id), field("name", &WorkspaceMeta::name)};
  }
};

struct AppStateFile {
  // 1 when a file has no version; 0 for no file at all, so that the start-up
  // migration raises (and backs up) the first file ever saved.
  std::uint32_t config_version = 1;
  std::optional<std::string> current_workspace_id;
  std::vector<WorkspaceMeta> workspaces;
  std::optional<bool> auto_start_backend;
  std::optional<std::string> last_installed_version;
  std::optional<std::string> install_mode;
  std::optional<bool> auto_update;

  // Written with all seven keys, an absent value as null; read with any of
  // them absent.
  static constexpr std::string_view json_name = "AppStateFile";
  static constexpr auto json_fields() {
    constexpr auto may_lack = Presence::Optional;
    return std::tuple{field("configVersion", &AppStateFile::config_version, may_lack),
                      field("currentWorkspaceId", &AppStateFile::current_workspace_id, may_lack),
                      field("workspaces", &AppStateFile::workspaces, may_lack),
                      field("autoStartBackend", &AppStateFile::auto_start_backend, may_lack),
                      field("lastInstalledVersion", &AppStateFile::last_installed_version, may_lack),
                      field("installMode", &AppStateFile::install_mode, may_lack),
                      field("autoUpdate", &AppStateFile::auto_update, may_lack)};
  }
};

// The state a missing, unreadable or unparsable file reads as.
AppStateFile default_app_state();

// `<root>/state.json` on the data root of this moment.
std::filesystem::path state_file_path();

// Never fails and writes nothing: every failure gives the default state.
AppStateFile load_app_state();

// Replaces state.json atomically, creating the data root first. When the file
// it replaces exists but cannot be parsed, that file is first kept as
// `state.json.corrupt-<unix seconds>`; when it cannot even be read, nothing is
// written. Errors: "create_dir_all failed: {}", "read state.json failed: {}",
// "copy unparsable state.json failed: {}", "write state.json failed: {}".
Result<void> save_app_state(const AppStateFile& state);

// Serialises every load-change-save of state.json. A holder that ended in a
// panic leaves it broken for the rest of the process.
extern PoisonMutex STATE_LOCK;

// Both locks around a load-change-save of state.json: STATE_LOCK within the
// process, and the advisory lock of the data root's folder, which another
// process of the program (the command-line tool beside the window) takes
// too.
struct AppStateLock {
  PoisonMutex::Guard in_process;
  platform::FileHandle between_processes;  // none when the folder cannot be made: the save reports why
};

// Takes STATE_LOCK, then the data root's folder lock; "state lock failed: {}"
// when STATE_LOCK is broken.
Result<AppStateLock> lock_app_state();

// The start-up migration: raises a version 0 file to 1 (keeping a copy as
// `state.json.backup-v0`) and gives a file without a version one. Writes
// members in name order and keeps members the record does not know.
Result<void> migrate_state_file(const std::filesystem::path& state_path, const std::filesystem::path& root);

// Commands that touch only state.json.
bool is_first_run();
bool get_auto_update();
bool get_auto_start_backend();
Result<void> set_auto_update(bool enabled);
Result<void> set_auto_start_backend(bool enabled);

}  // namespace tallowick
