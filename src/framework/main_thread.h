// The GTK main thread: windows, webviews and dialogs are only touched there.
#pragma once

#include <functional>

namespace tallowick::framework {

// Queues `task` to run on the main thread, after the tasks queued before it.
// Safe from any thread; a panic inside the task is reported and contained.
void run_on_main(std::function<void()> task);

// True on the thread that initialised the framework (the process's main thread).
bool on_main_thread();

// True while the main loop runs, so that a task queued now will run.
bool main_loop_running();

}  // namespace tallowick::framework
