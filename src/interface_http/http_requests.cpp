/*
 * Sends the interface's outside HTTP requests through the platform client and turns the replies
 * into text results. Both entry points build their request with outside_request, so they share the
 * system proxy, the user agent and one limit for head and body. body_text then decodes the
 * collected bytes by the charset named in the Content-Type. http_get_json_blocking streams the
 * reply so it can stop at an error status head. http_proxy_request_blocking sends in one call and
 * wraps any status with its body in a small JSON text. Failures become fail() texts that name the
 * method and URL, or the body read.
 */
#include "interface_http/http_requests.h"

#include <chrono>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "core/text.h"
#include "platform/http_client.h"
#include "platform/proxy.h"
#include "platform/text_encoding.h"
#include "interface_http/http_request_args.h"

namespace tallowick {

namespace {

constexpr const char* kUserAgent = "tallowick-desktop/1.0";

// The one limit is passed for both the head and the body, so a request may take up to twice it in
// all; each caller picks its own limit.
platform::HttpRequest outside_request(std::string method, std::string url, std::chrono::milliseconds limit) {
  return platform::HttpRequest{.method = std::move(method),
                               .url = std::move(url),
                               .head_timeout = limit,
                               .body_timeout = limit,
                               .proxy = platform::system_proxy(),
                               .user_agent = kUserAgent};
}

// The charset parameter of a Content-Type value; "" when it names none.
std::string charset_of(std::string_view content_type) {
  // Every parameter after the first ';' is tried in turn, and the first one named charset, in any
  // case, wins. Example: for text/html; q=1; Charset="utf-8" the loop skips q=1 and answers utf-8
  // without its quotes.
  std::string_view rest = content_type;
  auto semicolon = rest.find(';');
  while (semicolon != std::string_view::npos) {
    rest = rest.substr(semicolon + 1);
    semicolon = rest.find(';');
    const std::string_view param = trim(rest.substr(0, semicolon));
    const auto eq = param.find('=');
    if (eq == std::string_view::npos || ascii_lowercase(trim(param.substr(0, eq))) != "charset") continue;
    std::string_view value = trim(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return "";
}

std::string body_text(const platform::HttpResponse& response) {
  return platform::decode_to_utf8(response.body, charset_of(response.header("content-type").value_or("")));
}

}  // namespace

Result<std::string> http_get_json_blocking(std::string url) {
  const std::string failure = "HTTP GET failed (" + url + "): ";
  // An error status fails as soon as its head has come: its body is not
  // read, so one that never ends or breaks off cannot turn the failure into
  // a wait and a failed read.
  std::optional<platform::HttpResponse> error_head;
  std::string body;
  const platform::HttpStream stream{[&](const platform::HttpResponse& head) {
                                      // Statuses outside 400..599 let the body flow; an error
                                      // status is kept and the stream is stopped before its body.
                                      if (head.status < 400 || head.status > 599) return true;
                                      error_head = head;
                                      return false;
                                    },
                                    [&](std::string_view piece) {
                                      body.append(piece);
                                      return true;
                                    }};
  platform::HttpResult result = platform::http_send(outside_request("GET", url, std::chrono::seconds(15)), &stream);
  // Checked before result, since the stopped stream itself makes the send fail. A 404 reads "HTTP
  // GET failed (url): HTTP status client error (404 Not Found) for url (url)".
  if (error_head) {
    return fail(failure + "HTTP status " + (error_head->status < 500 ? "client" : "server") + " error (" +
                error_head->status_text() + ") for url (" + url + ")");
  }
  if (!result) {
    // Once a status has come, the failure lies in the body, and the text says so without the URL.
    if (result.error().status_received) return fail("read response body failed: " + result.error().message);
    return fail(failure + result.error().message);
  }
  // The streamed pieces were collected apart from the response, so they are put back into it for
  // body_text to decode.
  result.response().body = std::move(body);
  return body_text(result.response());
}

Result<std::string> http_proxy_request_blocking(std::string url, std::optional<std::string> method,
                                                std::optional<HeaderMap> headers, std::optional<std::string> body,
                                                std::optional<std::uint64_t> timeout_secs) {
  const std::string text = method_text(method);
  // Only PUT, POST and DELETE go out as asked. "patch" gives the text PATCH for error texts but a
  // GET on the wire.
  platform::HttpRequest request = outside_request(sent_method(text, {"PUT", "POST", "DELETE"}), url,
                                        seconds_limit(timeout_secs.value_or(30)));
  if (headers) request.headers = std::move(*headers);
  request.body = std::move(body);
  const platform::HttpResult result = platform::http_send(request);
  if (!result) {
    if (result.error().status_received) return fail("read response body failed: " + result.error().message);
    return fail("HTTP " + text + " failed (" + url + "): " + result.error().message);
  }
  // Any status, 404 included, is an answer, not a failure; the body goes through the JSON writer,
  // so quotes, backslashes and new lines come out escaped.
  return "{\"status\":" + std::to_string(result.response().status) + ",\"body\":" +
         to_json_text(Json(body_text(result.response()))) + "}";
}

}  // namespace tallowick
