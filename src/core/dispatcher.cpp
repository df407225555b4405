/*
 * Routes each request to a thread pool by its command's run kind, decodes the payload there, runs
 * the bound body and answers through the request's responder. A body that throws is reported
 * through the panic machinery and answered as an error. AsyncBlocking commands take two hops:
 * decoding on a worker, then the body on the blocking pool under a fresh task id. When a pool
 * cannot take a task and throws std::system_error, the request is answered with the no-thread text
 * instead.
 */
#include "core/dispatcher.h"

#include "core/panic.h"

namespace tallowick {
namespace {

Invocation invocation_of(const Request& r) {
  return Invocation{r.command, r.payload, r.app, r.window, r.channel_sender};
}

// Runs a bound body; a panic becomes `on_panic(message)`.
template <class OnPanic>
Answer run_bound(const BoundCommand& bound, const std::string& location, OnPanic on_panic) {
  // Catches every exception, not only panics, so a plain std::runtime_error from a body is
  // answered as a failure too.
  try {
    return bound();
  } catch (...) {
    PanicInfo info = panic_info(std::current_exception(), location);
    report_panic(info);
    return Answer::failure(on_panic(info.message));
  }
}

}  // namespace

// The panic message is JSON-quoted, so quotes inside it appear escaped, e.g. disk "gone" becomes
// "disk \"gone\"".
std::string join_failure_text(std::uint64_t task_id, const std::string& panic_message) {
  return "后台任务失败（join error）: task " + std::to_string(task_id) + " panicked with message " +
         to_json_text(Json(panic_message));
}

std::string no_thread_text(const std::system_error& error) {
  return "无法启动后台线程，系统的线程或进程数可能已达上限 (could not start a thread): " + error.code().message();
}

// The single-thread commands pool is what runs Sync commands one at a time in arrival order.
Dispatcher::Dispatcher(std::shared_ptr<const CommandTable> table, DispatcherOptions options)
    : table_(std::move(table)),
      blocking_({"blocking", 0, options.blocking_threads_max, options.blocking_idle_timeout}),
      workers_({"worker", options.worker_threads, options.worker_threads}),
      commands_({"commands", 1, 1}) {}

bool Dispatcher::dispatch(Request request) {
  const CommandSpec* spec = table_->find(request.command);
  if (spec == nullptr) return false;
  // The request is shared so the posted lambda can be copied while all copies refer to one
  // Request, and so the catch below can still answer it.
  auto shared = std::make_shared<Request>(std::move(request));
  try {
    switch (spec->run) {
      case RunKind::Sync:
        commands_.post([this, spec, shared] { run_here(*spec, *shared); });
        break;
      case RunKind::Async:
        blocking_.post([this, spec, shared] { run_here(*spec, *shared); });
        break;
      case RunKind::AsyncBlocking:
        workers_.post([this, spec, shared] { run_blocking(*spec, *shared); });
        break;
    }
  } catch (const std::system_error& error) {
    // Answered here so the request is not left unanswered when no thread can take it.
    shared->respond(Answer::failure(no_thread_text(error)));
  }
  return true;
}

void Dispatcher::run_here(const CommandSpec& spec, Request& request) {
  auto bound = spec.bind(invocation_of(request));
  // Decoding errors are answered from the pool thread, not from dispatch, so dispatch returns true
  // for every known name.
  if (!bound) return request.respond(Answer::failure(std::move(bound).error()));
  request.respond(run_bound(*bound, "command " + spec.name, [&](const std::string& message) {
    return "command " + spec.name + " failed with an internal error: " + message;
  }));
}

void Dispatcher::run_blocking(const CommandSpec& spec, Request& request) {
  auto bound = spec.bind(invocation_of(request));
  if (!bound) return request.respond(Answer::failure(std::move(bound).error()));
  // Task ids start at 1 and only label the panic location and the join-failure text.
  const std::uint64_t task_id = next_task_id_.fetch_add(1);
  // Shared, so that a task the pool cannot take is still answered here.
  auto respond = std::make_shared<Responder>(std::move(request.respond));
  try {
    // The bound body is moved into the task; the responder is shared so either the task or the
    // catch below can use it.
    blocking_.post([task_id, name = spec.name, body = std::move(*bound), respond] {
      (*respond)(run_bound(body, "blocking task " + std::to_string(task_id) + " (" + name + ")",
                           [&](const std::string& message) { return join_failure_text(task_id, message); }));
    });
  } catch (const std::system_error& error) {
    (*respond)(Answer::failure(no_thread_text(error)));
  }
}

}  // namespace tallowick
