// Wall-clock time as the program's files record it.
#pragma once

#include <cstdint>
#include <string>

namespace tallowick {

// Whole seconds since the Unix epoch; 0 before it.
std::uint64_t unix_seconds();
// Whole milliseconds since the Unix epoch; 0 before it.
std::uint64_t unix_millis();

// The UTC date and time of `unix_seconds` as "20250107_093005" (Gregorian
// calendar, zero-padded): a stamp for file names that sorts by time.
std::string utc_timestamp_compact(std::uint64_t unix_seconds);

}  // namespace tallowick
