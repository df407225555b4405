// What the interface's HTTP requests (backend_fetch, http_proxy_request) make
// of their method and time-out arguments.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tallowick {

// The method as the interface gave it, upper-cased; "GET" when none. Error
// texts name this one, also where another method is sent.
std::string method_text(const std::optional<std::string>& method);

// The method sent for `text`: `text` when it is one of `sent_as_is`, else GET.
std::string sent_method(const std::string& text, std::initializer_list<std::string_view> sent_as_is);

// Whole seconds as a time-out for the HTTP client (at least 1 ms; 0 s means
// "expired at once", not "no limit").
std::chrono::milliseconds seconds_limit(std::uint64_t seconds);

}  // namespace tallowick
