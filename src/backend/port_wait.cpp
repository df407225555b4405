#include "backend/port_wait.h"

#include <chrono>
#include <thread>

#include "platform/net.h"

namespace tallowick {

bool is_port_free(std::uint16_t port) { return platform::loopback_port_is_free(port); }

bool wait_for_free_port(std::uint16_t port) {
  using namespace std::chrono;
  const auto began = steady_clock::now();
  // Whole seconds, as the wait is meant: it gives up once 10 have passed.
  while (duration_cast<seconds>(steady_clock::now() - began).count() <= 9) {
    if (is_port_free(port)) return true;
    std::this_thread::sleep_for(milliseconds(500));
  }
  return false;
}

}  // namespace tallowick
