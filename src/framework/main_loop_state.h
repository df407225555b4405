// Set by the application's run loop only.
#pragma once

namespace tallowick::framework {

void set_main_loop_running(bool running);

// The application was asked to end (its exit, a restart, a signal to end):
// the main thread ends by the orderly way out from then on, also after a
// fatal error that it meets meanwhile. Main thread.
void set_exit_requested();

}  // namespace tallowick::framework
