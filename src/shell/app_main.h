// The program's entry point.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "core/invoke.h"
#include "framework/config.h"

namespace tallowick {

// What a build of the program adds at start, each step where it applies.
// The shipped program adds nothing; the test program's entry point adds its
// hooks here, so that none of them is in the shipped program.
struct StartHooks {
  // The command table the dispatcher will have.
  std::function<std::shared_ptr<const CommandTable>(std::shared_ptr<const CommandTable>)> commands;
  // Each request from the interface, before it is dispatched.
  std::function<void(Request&)> request;
  // On the main thread once the event loop runs, before the setup step.
  std::function<void()> setup;
  // The configuration the application is built with, and the arguments.
  std::function<void(framework::AppConfig&, const std::vector<std::string>&)> config;
};

// Prepares the process, builds the application and runs its event loop for
// the rest of the process's life.
[[noreturn]] void app_main(int argc, char** argv, const StartHooks& hooks = {});

}  // namespace tallowick
