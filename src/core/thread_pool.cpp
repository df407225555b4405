/*
 * Runs posted tasks on threads that start on demand. post queues a task and starts a thread when
 * waiting tasks outnumber idle threads, and each thread takes tasks from the front of the shared
 * queue under one mutex. Threads above min_threads leave after idle_timeout and record their ids
 * in exited_, so the next post can join them outside the lock. The destructor sets stopping_ and
 * wakes every thread; each thread drains the queue before it returns and is joined.
 */
#include "core/thread_pool.h"

#include <algorithm>

#include "core/panic.h"

namespace tallowick {

ThreadPool::ThreadPool(ThreadPoolOptions options) : options_(std::move(options)) {
  // max_threads is raised to at least min_threads and at least 1, so the pool may always start one
  // thread.
  options_.max_threads = std::max(options_.max_threads, std::max<std::size_t>(options_.min_threads, 1));
}

ThreadPool::~ThreadPool() {
  std::list<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // The threads are moved out under the lock and joined without it, since each thread needs the
    // lock to finish.
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads) t.join();
}

void ThreadPool::post(std::function<void()> task) {
  std::vector<std::thread> finished;
  std::system_error refusal(std::error_code{});
  bool refused = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    join_exited_locked(finished);
    // A thread starts only when queued tasks outnumber idle threads and the cap allows it. If
    // starting fails while other threads live, they take the task in turn, so only a pool with no
    // live thread refuses.
    if (idle_ < queue_.size() && live_ < options_.max_threads && !spawn_locked(refusal) && live_ == 0) {
      // No thread would ever take it: handed back to be dropped outside the
      // lock, as what it holds may do work when it goes.
      task = std::move(queue_.back());
      queue_.pop_back();
      refused = true;
    }
  }
  wake_.notify_one();
  // Threads that left are joined after the lock is released, because such a thread may still be
  // giving the lock up as it returns.
  for (auto& t : finished) t.join();
  if (refused) {
    task = nullptr;
    throw refusal;
  }
}

bool ThreadPool::spawn_locked(std::system_error& refusal) {
  try {
    threads_.emplace_back([this] { run_thread(); });
  } catch (const std::system_error& error) {
    refusal = error;
    return false;
  }
  ++live_;  // the thread waits for the lock before it reads it
  return true;
}

void ThreadPool::join_exited_locked(std::vector<std::thread>& out) {
  for (const auto id : exited_) {
    auto it = std::find_if(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == id; });
    if (it == threads_.end()) continue;
    out.push_back(std::move(*it));
    threads_.erase(it);
  }
  exited_.clear();
}

void ThreadPool::run_thread() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run_guarded(options_.name, task);
      task = nullptr;  // release captures outside the lock
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    bool timed_out = false;
    if (live_ > options_.min_threads) {
      timed_out = !wake_.wait_for(lock, options_.idle_timeout, [&] { return !queue_.empty() || stopping_; });
    } else {
      wake_.wait(lock, [&] { return !queue_.empty() || stopping_; });
    }
    --idle_;
    // A timed-out thread leaves only if it is still above min_threads, since other threads may
    // have left meanwhile.
    if (timed_out && live_ > options_.min_threads) break;
  }
  --live_;
  // During shutdown the destructor already holds every thread to join, so an id is recorded only
  // when the pool is not stopping.
  if (!stopping_) exited_.push_back(std::this_thread::get_id());
}

}  // namespace tallowick
