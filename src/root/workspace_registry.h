// The workspace registry: the `workspaces` list and `currentWorkspaceId` of
// state.json, and the commands that create, list and switch workspaces.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json_record.h"

namespace tallowick {

struct WorkspaceListItem {
  std::string id;
  std::string name;
  std::string path;
  bool is_current = false;

  static constexpr std::string_view json_name = "WorkspaceListItem";
  static constexpr auto json_fields() {
    return std::tuple{field("id", &WorkspaceListItem::id), field("name", &WorkspaceListItem::name),
                      field("path", &WorkspaceListItem::path), field("isCurrent", &WorkspaceListItem::is_current)};
  }
};

Result<WorkspaceListItem> create_workspace(std::string id, std::string name, bool set_current);
Result<std::vector<WorkspaceListItem>> list_workspaces();
Result<void> set_current_workspace(std::string id);
std::optional<std::string> get_current_workspace_id();

}  // namespace tallowick
