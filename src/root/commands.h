#pragma once

#include "core/command_table.h"
#include "root/root_migration.h"

namespace tallowick {

// Adds the commands of the data root, state and workspaces. The root
// migration asks `live_server` whether a server still runs on the old root.
void register_root_commands(CommandTable& table, LiveServerProbe live_server);

}  // namespace tallowick
