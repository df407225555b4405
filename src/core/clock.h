// Wall-clock time as the program's files record it.
#pragma once

#include <cstdint>

namespace tallowick {

// Seconds since the Unix epoch, whole and fractional.
std::uint64_t unix_seconds();
double unix_seconds_f();

}  // namespace tallowick
