// The workspace registry: the `workspaces` list and `currentWorkspaceId` of
// state.json, and the commands that create, list and switch workspaces.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace tallowick {

struct WorkspaceListItem {
  std::string id;
  std::string name;
  std::string path;
  bool is_current = false;

  Json to_json() const;
};

Result<WorkspaceListItem> create_workspace(std::string id, std::string name, bool set_current);
Result<std::vector<WorkspaceListItem>> list_workspaces();
Result<void> set_current_workspace(std::string id);
std::optional<std::string> get_current_workspace_id();

}  // namespace tallowick
