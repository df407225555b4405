#pragma once

#include "core/command_table.h"
#include "python_env/bundled_server.h"

namespace tallowick {

// Adds the commands of the backend service supervisor; servers are started
// from `server`.
void register_backend_commands(CommandTable& table, BundledServer server);

}  // namespace tallowick
