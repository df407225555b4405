// A mutex that remembers when a holder ended in a panic: later lockers get an
// error instead of data that a half-done change may have left inconsistent.
#pragma once

#include <exception>
#include <mutex>
#include <string>

#include "core/result.h"

namespace tallowick {

class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(other.owner_), exceptions_at_entry_(other.exceptions_at_entry_) {
      other.owner_ = nullptr;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
    }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex* owner)
        : owner_(owner), exceptions_at_entry_(std::uncaught_exceptions()) {}
    PoisonMutex* owner_;
    int exceptions_at_entry_;
  };

  // Waits until the mutex is free. Fails, holding nothing, when an earlier
  // holder was unwound by a panic.
  Result<Guard> lock() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      return fail("poisoned lock: another task failed inside");
    }
    return Guard(this);
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
};

}  // namespace tallowick
