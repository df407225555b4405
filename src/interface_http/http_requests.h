// HTTP requests of the interface to any server, made by the program:
// http_get_json answers the body of a GET, http_proxy_request the status and
// body of a request of the interface's making. Both go through the system's
// proxy (its exempt hosts aside), send the user agent
// "tallowick-desktop/1.0", speak http and https only, and read the whole
// body, decoded by the charset of its content type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/invoke.h"
#include "core/result.h"

namespace tallowick {

// Blocking: up to 15 s for the head, then up to 15 s for the body.
Result<std::string> http_get_json_blocking(std::string url);

// Blocking: up to `timeoutSecs` (30 when none) for the head, then as long
// again for the body. Answers the text {"status":<code>,"body":"<body>"}.
Result<std::string> http_proxy_request_blocking(std::string url, std::optional<std::string> method,
                                                std::optional<HeaderMap> headers, std::optional<std::string> body,
                                                std::optional<std::uint64_t> timeout_secs);

}  // namespace tallowick
