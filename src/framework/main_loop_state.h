// Set by the application's run loop only.
#pragma once

namespace tallowick::framework {

void set_main_loop_running(bool running);

}  // namespace tallowick::framework
