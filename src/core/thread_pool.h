// A pool of threads that run posted tasks in order of arrival.
//
// The same class serves as the serial command thread (one thread), the worker
// pool (a fixed number) and the blocking pool (none kept; grows on demand up
// to a cap, idle threads leave after a while). Threads start as tasks arrive,
// so a pool that nothing has used yet costs no thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tallowick {

struct ThreadPoolOptions {
  std::string name;
  std::size_t min_threads = 1;  // kept once started
  std::size_t max_threads = 1;
  std::chrono::milliseconds idle_timeout{10000};  // for threads above min_threads
};

class ThreadPool {
 public:
  explicit ThreadPool(ThreadPoolOptions options);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Runs every task already posted, then joins all threads.
  ~ThreadPool();

  // Queues a task. A panic inside it is reported and does not end the thread.
  // Where a thread the task needs cannot be started (the system's limit on
  // threads or processes is reached, or its memory), the threads already
  // running take the task in turn; a pool with none left throws the
  // std::system_error, without the task, and starts threads again on a later
  // post.
  void post(std::function<void()> task);

 private:
  bool spawn_locked(std::system_error& refusal);
  void run_thread();
  void join_exited_locked(std::vector<std::thread>& out);

  ThreadPoolOptions options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::list<std::thread> threads_;
  std::vector<std::thread::id> exited_;
  std::size_t live_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace tallowick
