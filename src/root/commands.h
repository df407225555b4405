#pragma once

#include "core/command_table.h"

namespace tallowick {

// Adds the commands of the data root, state and workspaces.
void register_root_commands(CommandTable& table);

}  // namespace tallowick
