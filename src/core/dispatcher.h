// The command dispatcher: takes requests for the commands of its table and
// answers each exactly once.
//
// Sync commands run one at a time, in arrival order, on the serial command
// thread. Async commands with blocking work decode on the worker pool and
// hand the body to the blocking pool, which grows on demand so that a hung
// child never holds up another command. The other async commands run on that
// pool whole: their bodies wait on the network or the disk too (a fetch may
// wait for ever on a server that never answers). A panic inside
// a body is reported (see core/panic.h) and answered as an error; the
// dispatcher keeps serving.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "core/command_table.h"
#include "core/invoke.h"
#include "core/thread_pool.h"

namespace tallowick {

struct DispatcherOptions {
  std::size_t worker_threads = 4;
  std::size_t blocking_threads_max = 512;
  std::chrono::milliseconds blocking_idle_timeout{10000};
};

// The answer to a blocking body that ended in a panic.
std::string join_failure_text(std::uint64_t task_id, const std::string& panic_message);
// The answer to a request that no thread could be started for.
std::string no_thread_text(const std::system_error& error);

class Dispatcher {
 public:
  explicit Dispatcher(std::shared_ptr<const CommandTable> table, DispatcherOptions options = {});
  // Finishes every request already taken.
  ~Dispatcher() = default;

  // Takes the request and returns true when the table has its command (the
  // answer follows, exactly once); returns false and leaves the request
  // unanswered otherwise, for the framework to answer "Command … not found".
  bool dispatch(Request request);

  const CommandTable& table() const { return *table_; }

 private:
  void run_here(const CommandSpec& spec, Request& request);
  void run_blocking(const CommandSpec& spec, Request& request);

  std::shared_ptr<const CommandTable> table_;
  std::atomic<std::uint64_t> next_task_id_{1};
  // Declared so that destruction drains the command thread and the workers
  // before the blocking pool that they feed.
  ThreadPool blocking_;
  ThreadPool workers_;
  ThreadPool commands_;
};

}  // namespace tallowick
