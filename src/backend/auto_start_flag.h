#pragma once

#include <atomic>

namespace tallowick {

// True while the automatic backend start of the launch is in progress: set by
// the setup step just before it starts the thread, cleared by that thread.
extern std::atomic<bool> BACKEND_AUTO_STARTING;

bool is_backend_auto_starting();

}  // namespace tallowick
