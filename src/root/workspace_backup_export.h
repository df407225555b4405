// Backups of one workspace as a ZIP file: written by the workspace's server
// when it answers, otherwise by the program itself from a fixed selection of
// the workspace's files, with `manifest.json` as the last entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "root/workspace_api.h"

namespace tallowick {

// Whether a file, by its path relative to the workspace folder ("/"
// separators), belongs in a backup: the core configuration and identity
// always, the user's data and the media only when asked for, logs, traces,
// caches and the heartbeat never.
bool backup_takes_file(std::string_view relative_path, bool include_userdata, bool include_media);

// Writes `<output_dir>/tallowick-backup-<id>-<stamp>.zip` (readable by the
// user only) and answers {"filename", "path", "size_bytes", "status": "ok"}.
// A selected file that cannot be read is left out and not counted in the
// manifest's "file_count" (it is never stored empty); only then does the
// answer carry a further member, "unreadable_files": [{"path", "error"}].
Result<Json> build_workspace_backup_zip(const std::string& workspace_id, const std::filesystem::path& output_dir,
                                        bool include_userdata, bool include_media);

// The request that asks the server for the backup.
WorkspaceApiRequest workspace_export_request(const std::string& output_dir, bool include_userdata,
                                             bool include_media, std::uint16_t api_port);

// Asks the server on `api_port` to write the backup and answers its JSON; when
// no answer comes, writes the archive itself (build_workspace_backup_zip). A
// relative `output_dir` is refused, naming it, before anything is asked or
// written.
Result<Json> export_workspace_backup(std::string workspace_id, std::string output_dir, bool include_userdata,
                                     bool include_media, std::uint16_t api_port);

}  // namespace tallowick
