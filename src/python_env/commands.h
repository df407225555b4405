// The Python runtime environment's rows of the command table.
#pragma once

#include "core/command_table.h"

namespace tallowick {

void register_python_env_commands(CommandTable& table);

}  // namespace tallowick
