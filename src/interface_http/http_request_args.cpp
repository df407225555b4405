#include "interface_http/http_request_args.h"

#include <algorithm>

#include "core/text.h"

namespace tallowick {

std::string method_text(const std::optional<std::string>& method) {
  return method ? ascii_uppercase(*method) : std::string("GET");
}

std::string sent_method(const std::string& text, std::initializer_list<std::string_view> sent_as_is) {
  return std::find(sent_as_is.begin(), sent_as_is.end(), text) != sent_as_is.end() ? text : std::string("GET");
}

std::chrono::milliseconds seconds_limit(std::uint64_t seconds) {
  // Anything longer than a century is no limit in practice; the cap keeps
  // the arithmetic below from overflowing.
  constexpr std::uint64_t kCentury = 100ull * 365 * 24 * 3600;
  if (seconds == 0) return std::chrono::milliseconds(1);
  return std::chrono::seconds(std::min(seconds, kCentury));
}

}  // namespace tallowick
