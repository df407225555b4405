// Files inside a workspace folder as the interface reads and writes them,
// its `.env`, and the port its server listens on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/invoke.h"
#include "core/result.h"
#include "platform/file_handle.h"
#include "server_api/server_port.h"

namespace tallowick {

// A path relative to a workspace folder, with "/" for every "\"; refuses an
// absolute, rooted or drive-prefixed path ("/x", "\\server\x", "C:x"), any
// ".." component and NUL.
Result<std::string> checked_relative_path(std::string_view relative_path);

// `<workspace>/<relative path>`; refuses an invalid workspace id, an absolute
// or drive-prefixed path and any ".." component. "\" separates components as
// "/" does.
Result<std::filesystem::path> resolve_workspace_file(const std::string& workspace_id,
                                                     const std::string& relative_path);

Result<std::string> workspace_read_file(std::string workspace_id, std::string relative_path);
Result<void> workspace_write_file(std::string workspace_id, std::string relative_path, std::string content);
Result<void> workspace_update_env(std::string workspace_id, std::vector<EnvEntry> entries);

// The lock of the workspace folder `dir` that an update of its `.env` takes
// (platform::lock_folder), once every other holder, in this or another copy
// of the program, has let it go. A restore of a backup and a server start of
// the workspace hold it too, so that a server is never spawned on a
// half-restored workspace, nor a restore written beside a server being
// spawned. A closed handle when the folder is not there or takes no lock:
// the work then goes on without it.
platform::FileHandle hold_workspace_folder(const std::filesystem::path& dir);

// The text of the file at `relative` beneath `folder` (links followed only
// while they stay beneath it, regular files only); invalid UTF-8 becomes
// U+FFFD, and a file that is missing or cannot be read reads as "". Never
// fails.
std::string read_text_file_lenient(const std::filesystem::path& folder, std::string_view relative);

// API_PORT of the workspace's `.env` (api_port_from_env_text); none when it
// has no valid one or the id is invalid.
std::optional<std::uint16_t> read_workspace_api_port(const std::string& workspace_id);

// The port the workspace's server listens on: read_workspace_api_port, else
// kDefaultServerPort.
std::uint16_t workspace_api_port(const std::string& workspace_id);

}  // namespace tallowick
