// The program's command table: every subsystem's rows.
#pragma once

#include <memory>

#include "core/command_table.h"
#include "platform/remove_tree.h"
#include "python_env/bundled_server.h"
#include "python_env/package_index.h"
#include "shell/cli_shims.h"

namespace tallowick {

// What the rows are given rather than find out for themselves: where the
// shipped server lies, which package indexes back the caller's, what a
// removal must leave, where the shims go. Tests give their own.
struct CommandSettings {
  BundledServer server;
  PackageIndexFallbacks package_indexes;
  platform::RemovalRefusal refuse_removal;
  CliSettings cli;
};

// The running program's settings; the program and tallowick-invoke use them.
CommandSettings program_command_settings();

std::shared_ptr<const CommandTable> build_command_table(const CommandSettings& settings);

}  // namespace tallowick
