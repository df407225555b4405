// A small blocking HTTP client. Requests to this machine's own servers go
// over a socket of its own (loopback_http.h), everything else through
// libcurl, opened at the first request that needs it. Every call builds its
// own connection; nothing is reused or cached between calls.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/invoke.h"

namespace tallowick::platform {

// The proxies a request may go through (see platform/proxy.h for the
// system's).
struct ProxySettings {
  std::string http;      // for http:// URLs; empty: none
  std::string https;     // for https:// URLs; empty: none
  std::string no_proxy;  // hosts that always go directly, as in NO_PROXY
  // When set, asked for every URL (redirect targets included) in place of
  // `http` and `https`: the proxy for it, or "" for none.
  std::function<std::string(const std::string& url)> for_url;
};

// The request carries exactly the caller's headers: none of the client's own
// (no Accept, no Content-Type for a body, no Expect), the user agent only
// when one is given.
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderMap headers;
  std::optional<std::string> body;
  std::optional<std::chrono::milliseconds> timeout;          // the whole exchange
  std::optional<std::chrono::milliseconds> connect_timeout;  // reaching the server
  // Two separate limits: until the final head has arrived, then for reading
  // the body from there on.
  std::optional<std::chrono::milliseconds> head_timeout;
  std::optional<std::chrono::milliseconds> body_timeout;
  std::optional<ProxySettings> proxy;  // none: always directly
  std::optional<std::string> user_agent;
  long max_redirects = 10;  // 0: redirects are not followed
  // When set, a redirect is followed only to a target (the resolved URL) that
  // it allows, by the usual rules of HTTP clients (301, 302 and 303 as a GET
  // without the body; credentials dropped when the origin changes); the
  // others are answered as they came. Nothing is sent to a refused target.
  std::function<bool(std::string_view url)> redirect_allowed;
};

struct HttpResponse {
  std::string url;  // after redirects
  int status = 0;
  HeaderMap headers;  // of the final response, in arrival order
  std::string body;   // empty when the body went to a stream

  bool success() const { return status >= 200 && status < 300; }
  // "404 Not Found", or "599 <unknown status code>".
  std::string status_text() const;
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

enum class HttpErrorKind {
  InvalidRequest,  // a malformed URL, method or header; nothing was sent
  Connect,         // no connection could be made (refused, unreachable, unresolved)
  Timeout,         // a time-out, before or after the status arrived
  Transfer,        // anything else: reset, TLS, too many redirects, a broken answer
  Aborted,         // the stream's callback asked to stop
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Transfer;
  std::string message;
  bool status_received = false;  // the final head had arrived before the failure
  bool connection_refused = false;  // the socket's error was ECONNREFUSED: nobody listens
  // With status_received: that head, and the part of the body that arrived
  // (none when the body went to a stream).
  HttpResponse received;
};

class HttpResult {
 public:
  HttpResult(HttpResponse response) : v_(std::move(response)) {}
  HttpResult(HttpError error) : v_(std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  HttpResponse& response() { return std::get<0>(v_); }
  const HttpResponse& response() const { return std::get<0>(v_); }
  const HttpError& error() const { return std::get<1>(v_); }

 private:
  std::variant<HttpResponse, HttpError> v_;
};

// Receives an answer piece by piece instead of collecting its body.
struct HttpStream {
  // The status and headers of the final response (body still empty), as soon
  // as its head has arrived. Return false to stop the transfer.
  std::function<bool(const HttpResponse& head)> on_head;
  // One piece of the body as it arrives. Return false to stop the transfer.
  std::function<bool(std::string_view chunk)> on_chunk;
  // Asked now and then (at least once a second, also while nothing
  // arrives); false stops the transfer.
  std::function<bool()> keep_going;
};

HttpResult http_send(const HttpRequest& request, const HttpStream* stream = nullptr);

// The standard reason phrase of a status code, or "" for unknown codes.
std::string_view http_reason_phrase(int status);

// `reference` (a Location header, absolute or relative) resolved against
// `base`; none when either does not parse.
std::optional<std::string> resolve_url(const std::string& base, const std::string& reference);

// An absolute URL as this client reads it.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::optional<std::string> port;  // only when given and not the scheme's default
  bool user_info = false;           // a user name or password before the host
};
std::optional<UrlParts> url_parts(const std::string& url);

}  // namespace tallowick::platform
