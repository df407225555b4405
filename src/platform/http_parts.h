// What the two transports of the HTTP client share: URLs read by the rules
// libcurl follows, header helpers, a request's checks and its limits. The
// client sends to this machine's own servers over a socket of its own (see
// loopback_http.h) and everything else through libcurl; both must read URLs
// and headers alike.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.h"

namespace tallowick::platform {

// An http or https URL taken apart and made regular as libcurl does: scheme
// in lower case, port without leading zeros, path with "." and ".." removed
// and never empty, empty query and fragment dropped. The host keeps its case.
struct HttpUrl {
  std::string scheme;
  std::optional<std::string> user_info;  // as written, before the "@"
  std::string host;                      // IPv6 in brackets
  std::optional<std::string> port;       // as written in the URL
  std::uint16_t port_number = 0;         // the scheme's default when none
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// A URL as read here. `known` false: the text needs rules that are not
// repeated here (other schemes, IPv6 addresses but [::1], numeric hosts in
// other forms than four decimal numbers, percent signs in the host, bytes
// outside printable ASCII), and libcurl must read it.
struct UrlReading {
  std::optional<HttpUrl> url;  // none: the text is no URL libcurl takes
  bool known = true;
};

UrlReading read_http_url(std::string_view text);
// `reference` (absolute or relative) against `base`, by libcurl's rules,
// which differ from RFC 3986 for "" and "#fragment": both keep the base's
// folder only.
UrlReading resolve_http_url(const HttpUrl& base, std::string_view reference);
// The URL written out, as libcurl writes it.
std::string url_text(const HttpUrl& url);
// "path?query", what a request line asks for.
std::string request_target(const HttpUrl& url);

// libcurl's limit on all heads of an answer together (interim answers
// included), so that an endless head ends; the trailers of a chunked body
// count too.
constexpr std::size_t kMaxHead = 300 * 1024;

// Header values lose their surrounding spaces and tabs, nothing else.
std::string_view trim_header_value(std::string_view value);
// A token of HTTP: letters, digits and !#$%&'*+-.^_`|~.
bool is_header_name(std::string_view name);
bool same_header_name(std::string_view a, std::string_view b);
// A line of an answer's head (line end removed) that is not its status line,
// kept in `headers` as "name: value" with the value trimmed. Lines without a
// name before a colon are left out. Returns the name kept, or "".
std::string_view add_header_line(HeaderMap& headers, std::string_view line);
// Why a request cannot be sent as it is (bad method, URL or header), or
// none; the text follows the "error sending request" prefix.
std::optional<std::string> request_problem(const HttpRequest& request);

// The limits of one request, fixed when it starts and shared by its
// redirects.
using HttpClock = std::chrono::steady_clock;
struct Deadlines {
  std::optional<HttpClock::time_point> whole;
  std::optional<HttpClock::time_point> head;
};
// What is left until `deadline`, at least 1 ms.
std::chrono::milliseconds remaining(HttpClock::time_point deadline);

}  // namespace tallowick::platform
