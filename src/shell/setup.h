// The setup step, run once on the main thread when the event loop is ready
// and the window `main` exists: the maintenance run asked for on the command
// line, the start-up housekeeping, the tray, the launch-at-login repair, the
// launch mode for the interface, the start in the tray, and the automatic
// start of the current workspace's server.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "framework/app.h"
#include "shell/command_registry.h"

namespace tallowick {

// Fails only when the tray cannot be built. The clean-up and the automatic
// start take what they need from `settings`, as the commands do.
Result<void> setup_closure(framework::App& app, const std::vector<std::string>& args, const CommandSettings& settings);

}  // namespace tallowick
