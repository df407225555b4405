#pragma once

#include "core/command_table.h"

namespace tallowick {

// Adds the commands of the backend service supervisor.
void register_backend_commands(CommandTable& table);

}  // namespace tallowick
