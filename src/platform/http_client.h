// A small blocking HTTP client (libcurl). Every call builds its own
// connection; nothing is reused or cached between calls.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/invoke.h"

namespace tallowick::platform {

enum class ProxyMode {
  None,    // never a proxy: the program's own server on 127.0.0.1
  System,  // the machine's proxy variables (http_proxy, https_proxy, ...), NO_PROXY hosts exempt
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderMap headers;
  std::optional<std::string> body;
  std::optional<std::chrono::milliseconds> timeout;          // the whole exchange
  std::optional<std::chrono::milliseconds> connect_timeout;  // reaching the server
  ProxyMode proxy = ProxyMode::None;
  std::optional<std::string> user_agent;
  long max_redirects = 10;  // 0: redirects are not followed
};

struct HttpResponse {
  int status = 0;
  HeaderMap headers;  // of the final response, in arrival order
  std::string body;   // empty when the body went to a stream

  bool success() const { return status >= 200 && status < 300; }
  // "404 Not Found"; the code alone for codes without a standard reason.
  std::string status_text() const;
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

enum class HttpErrorKind {
  InvalidRequest,  // a malformed URL or method; nothing was sent
  Connect,         // no connection could be made (refused, unreachable, unresolved)
  Timeout,         // a time-out, before or after the status arrived
  Transfer,        // anything else: reset, TLS, too many redirects, a broken answer
  Aborted,         // the stream's callback asked to stop
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Transfer;
  std::string message;
  bool status_received = false;  // a status line had arrived before the failure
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
  // The status and headers of the final response (body still empty). Return
  // false to stop the transfer.
  std::function<bool(const HttpResponse& head)> on_head;
  // One piece of the body as it arrives. Return false to stop the transfer.
  std::function<bool(std::string_view chunk)> on_chunk;
};

HttpResult http_send(const HttpRequest& request, const HttpStream* stream = nullptr);

// The standard reason phrase of a status code, or "" for unknown codes.
std::string_view http_reason_phrase(int status);

}  // namespace tallowick::platform
