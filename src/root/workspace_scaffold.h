// The folders and starter files of a workspace.
//
// The scaffold only creates what is missing: an existing entry is never
// changed, so the edits of the user and of the server survive, and a deleted
// starter file comes back at the next run.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "core/embedded_file.h"
#include "core/result.h"

namespace tallowick {

// The content of a new `.env`: five comment lines, each ended by "\n".
extern const std::string_view WORKSPACE_ENV_HEADER;

// The built-in starter texts, by path relative to the workspace folder.
std::span<const EmbeddedFile> workspace_templates();

// Lays out the workspace folder `dir`: 5 folders, `.env` and 17 starter
// files. Stops at the first failure with the text of its step ("create data
// dir failed: {}", "write identity/SOUL.md failed: {}", ...); what earlier
// steps created stays. Works on any folder; state.json is not consulted.
Result<void> ensure_workspace_scaffold(const std::filesystem::path& dir);

}  // namespace tallowick
