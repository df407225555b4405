// Restoring a workspace backup: by the workspace's server when it can be
// reached, otherwise by the program, which merges the archive's files into
// the workspace folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "root/workspace_api.h"

namespace tallowick {

// Extracts every file entry of the archive into the workspace folder,
// replacing files of the same path, and answers {"restored_count", "status":
// "ok"}. Passed over: the top-level `manifest.json`, names that would leave
// the folder (absolute, drive-prefixed, a ".." component, or a path through a
// link that points out of the folder), and entries whose content fails its
// checks; each file is streamed to a temporary file beside its target and
// replaces it only once whole and intact. An entry that cannot be opened at
// all (encrypted, an unsupported method) stops the restore with
// "zip entry: ..."; what was restored before it stays. The files are written
// under the workspace folder's lock (hold_workspace_folder).
Result<Json> restore_workspace_backup_locally(const std::string& workspace_id, const std::filesystem::path& zip_path);

// The request that asks the server to restore the archive.
WorkspaceApiRequest workspace_import_request(const std::string& zip_path, std::uint16_t api_port);

// Asks the server on `api_port` to restore the archive and answers its JSON;
// when no connection can be made, restores it locally. Both under the
// workspace folder's lock: a start of the workspace or another restore of it
// under way is waited for.
Result<Json> import_workspace_backup(std::string workspace_id, std::string zip_path, std::uint16_t api_port);

}  // namespace tallowick
