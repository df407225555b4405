// The server bridge's 22 rows of the command table. Each answers the
// bridge's output as a JSON string, unread.
#pragma once

#include <vector>

#include "bridge/bridge_job.h"
#include "core/command_table.h"

namespace tallowick {

const std::vector<BridgeCommand>& bridge_commands();

void register_bridge_commands(CommandTable& table);

}  // namespace tallowick
