// The setup step, run once on the main thread when the event loop is ready
// and the window `main` exists.
#pragma once

#include "core/result.h"
#include "framework/app.h"

namespace tallowick {

Result<void> setup_closure(framework::App& app, const std::vector<std::string>& args);

}  // namespace tallowick
