// The GTK main thread: windows, webviews and dialogs are only touched there.
#pragma once

#include <functional>
#include <string_view>

namespace tallowick::framework {

// Queues `task` to run on the main thread, after the tasks queued before it.
// Safe from any thread; the task runs under guard_main_thread.
void run_on_main(std::function<void()> task);

// Runs `body` here, on the main thread. A fatal error inside it is recorded
// (see core/panic.h) and then ends the program with exit code 101: the main
// thread does not run on after one, unless the application was asked to end
// meanwhile (a signal while the crash box was up), when it ends in order.
void guard_main_thread(std::string_view location, const std::function<void()>& body);

// Whether the application was asked to end; main thread.
bool exit_requested();

// True on the thread that initialised the framework (the process's main thread).
bool on_main_thread();

// True while the main loop runs, so that a task queued now will run.
bool main_loop_running();

// Tell ThreadSanitizer that `data` passes from this thread to another
// through GLib (an idle source, a GTask), whose locks it cannot see: the
// sender calls handed_over, the receiver taken_over. Empty in other builds.
void handed_over(const void* data);
void taken_over(const void* data);

}  // namespace tallowick::framework
