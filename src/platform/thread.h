// Threads with a name and a stack size of our choosing.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "core/result.h"

namespace tallowick::platform {

// Runs `body` on a new thread called `name` with a stack of `stack_bytes`
// and waits for it to end. Fails with the system's error text when the
// thread cannot be started.
Result<void> run_on_thread_and_join(const std::string& name, std::size_t stack_bytes,
                                    const std::function<void()>& body);

}  // namespace tallowick::platform
