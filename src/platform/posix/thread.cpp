/*
 * Runs a function on a new thread with the given stack size and name, then blocks until it
 * returns. An attribute or creation error is returned as its OS error text.
 */
#include "platform/thread.h"

#include <pthread.h>

#include "core/os_error.h"

namespace tallowick::platform {

Result<void> run_on_thread_and_join(const std::string& name, std::size_t stack_bytes,
                                    const std::function<void()>& body) {
  // start lives in this frame, and the join below keeps it valid for the thread's whole run. The
  // name is cut to 15 characters plus the NUL.
  struct Start {
    std::string name;
    const std::function<void()>* body;
  } start{name.substr(0, 15), &body};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  // A rejected stack size skips creation, and rc carries that error.
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
          auto* s = static_cast<Start*>(data);
          pthread_setname_np(pthread_self(), s->name.c_str());
          (*s->body)();
          return nullptr;
        },
        &start);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(os_error_text(rc));
  pthread_join(thread, nullptr);
  return ok();
}

}  // namespace tallowick::platform
