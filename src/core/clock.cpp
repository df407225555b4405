/*
 * Reads the system clock as whole seconds or milliseconds since the Unix epoch, clamping times
 * before it to zero, and formats a seconds count as a compact UTC date-time stamp.
 */
#include "core/clock.h"

#include <chrono>
#include <cstdio>

namespace tallowick {

std::uint64_t unix_seconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::uint64_t unix_millis() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

std::string utc_timestamp_compact(std::uint64_t unix_seconds) {
  using namespace std::chrono;
  const sys_seconds t{seconds{static_cast<std::int64_t>(unix_seconds)}};
  // Flooring to days gives midnight UTC, so t - day is the time of day; 34205 seconds past
  // midnight print as 093005.
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  // Room for the 15-character stamp of a four-digit year.
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02u_%02d%02d%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return text;
}

}  // namespace tallowick
