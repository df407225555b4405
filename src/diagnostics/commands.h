#pragma once

#include <string>

#include "core/command_table.h"

namespace tallowick {

// Adds the commands of diagnostics and maintenance. `app_version` is the
// program's own version, which the environment check reports.
void register_diagnostics_commands(CommandTable& table, std::string app_version);

}  // namespace tallowick
