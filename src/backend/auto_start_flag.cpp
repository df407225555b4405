/*
 * Defines the launch's auto-start flag and its atomic read.
 */
#include "backend/auto_start_flag.h"

namespace tallowick {

std::atomic<bool> BACKEND_AUTO_STARTING{false};

bool is_backend_auto_starting() { return BACKEND_AUTO_STARTING.load(); }

}  // namespace tallowick
