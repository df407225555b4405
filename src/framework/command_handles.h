// The application handle and calling window that command bodies receive from
// the framework. Their calls may come from any thread: each is carried out on
// the main thread, and the caller waits for it there.
#pragma once

#include <memory>
#include <string>

#include "core/invoke.h"

namespace tallowick::framework {

class App;

std::shared_ptr<AppHandle> app_handle_for(const std::shared_ptr<App>& app);
std::shared_ptr<CallingWindow> calling_window_for(const std::shared_ptr<App>& app, std::string label);

}  // namespace tallowick::framework
