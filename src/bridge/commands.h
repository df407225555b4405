// The server bridge's 22 rows of the command table. Each answers the
// bridge's output as a JSON string, unread.
#pragma once

#include <vector>

#include "bridge/bridge_job.h"
#include "core/command_table.h"

namespace tallowick {

const std::vector<BridgeCommand>& bridge_commands();

// The bridge runs with the interpreter of the user's virtual environment,
// else the runtime of `server`.
void register_bridge_commands(CommandTable& table, BundledServer server);

}  // namespace tallowick
