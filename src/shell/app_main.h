// The program's entry point.
#pragma once

namespace tallowick {

// Prepares the process, builds the application and runs its event loop for
// the rest of the process's life. `allow_automation` lets WebKitWebDriver
// drive the window (test builds only, and only with "--automation").
[[noreturn]] void app_main(int argc, char** argv, bool allow_automation);

}  // namespace tallowick
