// Workspace ids and the folders they name.
//
// Every command that takes a workspace id from the interface passes it through
// check_workspace_id (or checked_workspace_dir) before it builds a path, so an
// id can never lead out of `<root>/workspaces`.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tallowick {

// Refuses, with "invalid workspace id: {id}", an id that is empty, "." or
// "..", absolute, or holds "/", "\", ":" or NUL. Every id that
// validate_new_workspace_id accepts passes.
Result<void> check_workspace_id(std::string_view id);

// The rules for the id of a new workspace: trims it and answers the trimmed
// id, or the first rule it breaks (1 to 64 characters of a-z, A-Z, 0-9, "_"
// and "-", at least one letter or digit, no reserved device name).
Result<std::string> validate_new_workspace_id(std::string_view id);

// `<root>/workspaces`, on the data root of this moment.
std::filesystem::path workspaces_dir();

// `<root>/workspaces/<id>`: the id joined unchanged, nothing created.
std::filesystem::path workspace_dir(std::string_view id);

// workspace_dir of an id that check_workspace_id accepts.
Result<std::filesystem::path> checked_workspace_dir(std::string_view id);

}  // namespace tallowick
