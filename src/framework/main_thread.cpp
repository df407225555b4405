/*
 * Holds the main thread's id, the flag saying whether the loop runs, and the exit flag.
 * run_on_main queues each task as a one-shot GLib idle source owning a heap std::function, which
 * the source's destroy notify deletes. Tasks run under guard_main_thread, which turns a fatal
 * error into exit code 101 unless an exit was requested.
 */
#include "framework/main_thread.h"

#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "core/panic.h"
#include "framework/main_loop_state.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace tallowick::framework {

namespace {
// Set when this file's statics are initialised, so the thread doing that counts as the main
// thread.
const std::thread::id main_thread_id = std::this_thread::get_id();
std::atomic<bool> loop_running{false};
// A plain bool, read and written on the main thread only, unlike loop_running, which any thread
// may read.
bool ending = false;
}  // namespace

void handed_over(const void* data) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(const_cast<void*>(data));
#else
  (void)data;
#endif
}

void taken_over(const void* data) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(const_cast<void*>(data));
#else
  (void)data;
#endif
}

void set_main_loop_running(bool running) { loop_running.store(running); }

void set_exit_requested() { ending = true; }

bool exit_requested() { return ending; }

void run_on_main(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  // GLib's queue of sources is guarded by a lock that ThreadSanitizer cannot
  // see: without this, every task built on another thread would be reported
  // as raced with its run here.
  handed_over(boxed);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        taken_over(data);
        guard_main_thread("main thread task", *static_cast<std::function<void()>*>(data));
        // One run only: the source is removed, and then its destroy notify deletes the task.
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void guard_main_thread(std::string_view location, const std::function<void()>& body) {
  if (run_guarded(location, body)) {
    if (ending) return;
    // _exit skips the flushing that exit does, so buffered output is written out first.
    std::fflush(nullptr);
    ::_exit(101);
  }
}

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

bool main_loop_running() { return loop_running.load(); }

}  // namespace tallowick::framework
