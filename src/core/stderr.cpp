#include "core/stderr.h"

#include <cstdio>
#include <mutex>

namespace tallowick {

void eprint(std::string_view text) {
  static std::mutex mutex;  // keeps lines of concurrent writers whole
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace tallowick
