// backend_fetch: a request of the interface to the local server, made by the
// program. The answer (status and headers) comes as soon as the response head
// has arrived; the body follows over the page's channel as BackendFetchEvent
// messages: {"event":"chunk","data":{"text":…}}…, then {"event":"done"} or
// {"event":"error","data":{"message":…}}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/invoke.h"
#include "core/json_record.h"
#include "core/result.h"

namespace tallowick {

struct BackendFetchAnswer {
  int status = 0;
  TextMap headers;  // lower-case names

  static constexpr std::string_view json_name = "BackendFetchAnswer";
  static constexpr auto json_fields() {
    return std::tuple{field("headers", &BackendFetchAnswer::headers), field("status", &BackendFetchAnswer::status)};
  }
};

// True for http://127.0.0.1 and http://localhost with nothing after the host
// but an optional decimal port and then "/" or the end.
bool is_local_backend_url(std::string_view url);

// A redirect is followed only to a target that passes the same check; any
// other is answered as it came, so that the request's headers and body never
// leave this machine.
Result<BackendFetchAnswer> backend_fetch(Channel on_event, std::string url, std::optional<std::string> method,
                                         std::optional<HeaderMap> headers, std::optional<std::string> body,
                                         std::optional<std::uint64_t> timeout_secs);

}  // namespace tallowick
