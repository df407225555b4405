#pragma once

#include <string>

#include "core/command_table.h"
#include "platform/remove_tree.h"
#include "python_env/bundled_server.h"

namespace tallowick {

struct DiagnosticsSettings {
  std::string app_version;                  // the program's own, which the environment check reports
  BundledServer server;                     // its runtime is checked when no server answers
  platform::RemovalRefusal refuse_removal;  // clean-up and reset
};

// Adds the commands of diagnostics and maintenance.
void register_diagnostics_commands(CommandTable& table, DiagnosticsSettings settings);

}  // namespace tallowick
