// The program's entry point.
#pragma once

namespace tallowick {

// Prepares the process, builds the application and runs its event loop for
// the rest of the process's life. A test build lets WebKitWebDriver drive
// the window when started with "--automation", traces the first paint when
// TALLOWICK_TRACE_FIRST_PAINT is set, raises a fatal error on the main thread
// once it runs when TALLOWICK_TEST_PANIC_ON_MAIN is set, has the command
// test_channel_echo, and gives pip_install the index of
// TALLOWICK_TEST_PIP_INDEX when it names none.
[[noreturn]] void app_main(int argc, char** argv, bool test_build);

}  // namespace tallowick
