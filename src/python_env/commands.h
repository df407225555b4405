// The Python runtime environment's rows of the command table.
#pragma once

#include "core/command_table.h"
#include "python_env/bundled_server.h"
#include "python_env/package_index.h"

namespace tallowick {

struct PythonEnvSettings {
  BundledServer server;
  PackageIndexFallbacks package_indexes;
};

void register_python_env_commands(CommandTable& table, PythonEnvSettings settings);

}  // namespace tallowick
