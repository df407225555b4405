#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <initializer_list>
#include <memory>

#include "core/text.h"
#include "platform/http_parts.h"
#include "platform/loopback_http.h"
#include "platform/shared_library.h"

namespace tallowick::platform {
namespace {

// The functions of libcurl that this client calls, with their own types.
struct Curl {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_free) free = nullptr;
};

// libcurl, opened and set up once per process at the first request or URL
// read that needs it, before any handle is made.
const Result<Curl>& curl_library() {
  static const Result<Curl> library = library_table<Curl>([](Curl& f) {
    auto opened = open_shared_library(
        "libcurl.so.4",
        {library_function("curl_global_init", f.global_init), library_function("curl_easy_init", f.easy_init),
         library_function("curl_easy_setopt", f.easy_setopt), library_function("curl_easy_perform", f.easy_perform),
         library_function("curl_easy_getinfo", f.easy_getinfo),
         library_function("curl_easy_strerror", f.easy_strerror),
         library_function("curl_easy_cleanup", f.easy_cleanup), library_function("curl_slist_append", f.slist_append),
         library_function("curl_slist_free_all", f.slist_free_all), library_function("curl_url", f.url),
         library_function("curl_url_set", f.url_set), library_function("curl_url_get", f.url_get),
         library_function("curl_url_cleanup", f.url_cleanup), library_function("curl_free", f.free)});
    if (opened) f.global_init(CURL_GLOBAL_DEFAULT);
    return opened;
  });
  return library;
}

// For code that runs only once curl_library() has succeeded.
const Curl& curl() { return *curl_library(); }

struct CurlDeleter {
  void operator()(CURL* c) const { curl().easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};

using Clock = HttpClock;

// Collects the head of each response (redirects and 1xx answers start a new
// one) and the body of the final one.
struct Transfer {
  CURL* handle = nullptr;
  const HttpRequest* request = nullptr;
  const HttpStream* stream = nullptr;
  bool curl_follows = false;
  HttpResponse response;
  bool has_location = false;
  bool head_complete = false;  // the final response's head has arrived
  bool head_delivered = false;
  bool aborted = false;
  bool timed_out = false;
  std::size_t trailer_bytes = 0;
  bool trailers_too_large = false;
  std::optional<Clock::time_point> deadline;

  void start_head(std::string_view status_line) {
    response.headers.clear();
    has_location = false;
    // "HTTP/1.1 200 OK" or "HTTP/2 200"
    const auto sp = status_line.find(' ');
    response.status = sp == std::string_view::npos ? 0 : std::atoi(std::string(status_line.substr(sp + 1, 3)).c_str());
  }

  // The blank line after a head: informational answers and the redirects
  // that libcurl follows are not the final response.
  bool end_head() {
    if (head_complete || response.status < 200) return true;
    if (response.status / 100 == 3 && has_location && curl_follows) return true;
    head_complete = true;
    char* url = nullptr;
    if (curl().easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) response.url = url;
    deadline.reset();
    if (request->body_timeout) deadline = Clock::now() + *request->body_timeout;
    return deliver_head();
  }

  bool deliver_head() {
    if (head_delivered || stream == nullptr || !stream->on_head) return true;
    head_delivered = true;
    return stream->on_head(response);
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // After the final head only trailers come; libcurl sets no limit on them.
  if (t->head_complete && (t->trailer_bytes += n) > kMaxHead) {
    t->trailers_too_large = true;
    return 0;
  }
  if (line.rfind("HTTP/", 0) == 0) {
    t->start_head(line);
  } else if (line.empty()) {
    if (!t->end_head()) {
      t->aborted = true;
      return 0;
    }
  } else if (same_header_name(add_header_line(t->response.headers, line), "location")) {
    t->has_location = true;
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->stream == nullptr) {
    t->response.body.append(data, n);
    return n;
  }
  if (!t->deliver_head() || (t->stream->on_chunk && !t->stream->on_chunk(std::string_view(data, n)))) {
    t->aborted = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// The two-phase limits and the receiver's stop; libcurl calls this at least
// once a second.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->deadline && Clock::now() >= *t->deadline) {
    t->timed_out = true;
    return 1;
  }
  if (t->stream != nullptr && t->stream->keep_going && !t->stream->keep_going()) {
    t->aborted = true;
    return 1;
  }
  return 0;
}

// `request_sent`: a request went out. What breaks after that is the
// answer's fault, also when libcurl names it an unsupported protocol (a reply
// without a status line, such as another program's greeting).
HttpErrorKind kind_of(CURLcode code, bool request_sent) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return request_sent ? HttpErrorKind::Transfer : HttpErrorKind::InvalidRequest;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return HttpErrorKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::Timeout;
    default:
      return HttpErrorKind::Transfer;
  }
}

// One exchange with one URL, of a request that request_problem() accepts.
// libcurl follows redirects itself only when `curl_follows`.
HttpResult perform(const HttpRequest& request, const HttpStream* stream, const std::string& prefix,
                   const Deadlines& deadlines, bool curl_follows) {
  std::unique_ptr<CURL, CurlDeleter> handle(curl().easy_init());
  if (!handle) return HttpError{HttpErrorKind::InvalidRequest, prefix + "cannot create a connection handle"};
  CURL* c = handle.get();

  Transfer transfer;
  transfer.handle = c;
  transfer.request = &request;
  transfer.response.url = request.url;
  transfer.stream = stream;
  transfer.curl_follows = curl_follows && request.max_redirects > 0;
  transfer.deadline = deadlines.head;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl().easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl().easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl().easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl().easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  // Bodies arrive as the server sent them; no transparent decoding.
  curl().easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // The proxy's answer that opens a tunnel to an https server is no head of
  // the server's: taken for one, it stood for the final answer, and the
  // server's own head (a redirect, an error status) went unseen.
  curl().easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (transfer.curl_follows) {
    curl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl().easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
  }
  // The proxy is always set: libcurl left to itself would read the
  // environment (and only some of its variables).
  std::string proxy;
  if (request.proxy && request.proxy->for_url) {
    proxy = request.proxy->for_url(request.url);
  } else if (request.proxy) {
    proxy = ascii_lowercase(request.url.substr(0, 6)) == "https:" ? request.proxy->https : request.proxy->http;
  }
  curl().easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
  if (!proxy.empty()) curl().easy_setopt(c, CURLOPT_NOPROXY, request.proxy->no_proxy.c_str());
  if (deadlines.head || request.body_timeout || (stream != nullptr && stream->keep_going)) {
    curl().easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl().easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  }
  if (deadlines.whole) curl().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining(*deadlines.whole).count()));
  if (request.connect_timeout)
    curl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count()));
  if (request.user_agent) curl().easy_setopt(c, CURLOPT_USERAGENT, request.user_agent->c_str());

  // Methods: GET and HEAD have their own switches; everything else is sent
  // as given, with the body when there is one.
  if (request.method == "HEAD") {
    curl().easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || request.body) {
    curl().easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl().easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    curl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  } else if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    curl().easy_setopt(c, CURLOPT_POSTFIELDS, "");
    curl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }

  std::unique_ptr<curl_slist, CurlDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* l = curl().slist_append(headers.get(), line.c_str());
    if (l != nullptr) {
      (void)headers.release();
      headers.reset(l);
    }
  };
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    add_header(value.empty() ? name + ";" : name + ": " + value);
  }
  // "Name:" keeps libcurl from adding a header of its own: an Accept to every
  // request, a form Content-Type to every body, "Expect: 100-continue" to
  // larger bodies. The caller's own header of that name goes out instead.
  for (const char* name : {"Accept", "Content-Type", "Expect"}) {
    const bool given = std::any_of(request.headers.begin(), request.headers.end(),
                                   [&](const auto& h) { return same_header_name(h.first, name); });
    if (!given) add_header(std::string(name) + ":");
  }
  curl().easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode code = curl().easy_perform(c);
  if (code == CURLE_OK) {
    long status = 0;
    curl().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = static_cast<int>(status);
    if (stream != nullptr && !transfer.deliver_head()) {
      return HttpError{HttpErrorKind::Aborted, prefix + "stopped by the receiver", true};
    }
    return std::move(transfer.response);
  }
  HttpError error;
  if (transfer.trailers_too_large) {
    error = HttpError{HttpErrorKind::Transfer, prefix + "Too large response trailers: more than " +
                                                   std::to_string(kMaxHead) + " bytes"};
  } else if (transfer.aborted) {
    error = HttpError{HttpErrorKind::Aborted, prefix + "stopped by the receiver"};
  } else if (transfer.timed_out) {
    error = HttpError{HttpErrorKind::Timeout, prefix + "operation timed out"};
  } else {
    const std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl().easy_strerror(code));
    long os_errno = 0;
    if (code == CURLE_COULDNT_CONNECT) curl().easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
    long request_bytes = 0;
    curl().easy_getinfo(c, CURLINFO_REQUEST_SIZE, &request_bytes);
    error = HttpError{kind_of(code, request_bytes > 0), prefix + detail, false, os_errno == ECONNREFUSED};
  }
  error.status_received = transfer.head_complete;
  if (error.status_received) error.received = std::move(transfer.response);
  return error;
}

void remove_headers(HeaderMap& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const auto& h) {
    const std::string name = ascii_lowercase(h.first);
    return std::find(names.begin(), names.end(), name) != names.end();
  });
}

// The request that a redirect asks for, by the usual rules of HTTP clients:
// 301, 302 and 303 turn into a GET without the body, 307 and 308 repeat the
// request; credentials stay behind when the origin changes. None when the
// answer is no redirect or its target does not parse.
std::optional<HttpRequest> redirected(const HttpRequest& from, const HttpResponse& answer) {
  const int s = answer.status;
  if (s != 301 && s != 302 && s != 303 && s != 307 && s != 308) return std::nullopt;
  const auto location = answer.header("location");
  if (!location) return std::nullopt;
  auto target = resolve_url(from.url, *location);
  if (!target) return std::nullopt;
  HttpRequest next = from;
  next.url = std::move(*target);
  if (s != 307 && s != 308) {
    if (next.method != "GET" && next.method != "HEAD") next.method = "GET";
    next.body.reset();
    remove_headers(next.headers, {"content-type", "content-length", "content-encoding", "transfer-encoding"});
  }
  if (resolve_url(next.url, "/") != resolve_url(from.url, "/")) {
    remove_headers(next.headers, {"authorization", "cookie", "proxy-authorization", "www-authenticate"});
  }
  return next;
}

}  // namespace

std::string HttpResponse::status_text() const {
  const std::string_view reason = http_reason_phrase(status);
  return std::to_string(status) + " " + (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (same_header_name(k, name)) return v;
  }
  return std::nullopt;
}

HttpResult http_send(const HttpRequest& request, const HttpStream* stream) {
  const std::string prefix = "error sending request for url (" + request.url + "): ";
  if (auto problem = request_problem(request)) return HttpError{HttpErrorKind::InvalidRequest, prefix + *problem};
  Deadlines deadlines;
  const auto start = Clock::now();
  if (request.timeout) deadlines.whole = start + *request.timeout;
  if (request.head_timeout) deadlines.head = start + *request.head_timeout;
  auto through_curl = [&](const HttpRequest& hop, const HttpStream* receiver, bool curl_follows) -> HttpResult {
    if (const auto& library = curl_library(); !library)
      return HttpError{HttpErrorKind::Transfer, prefix + library.error()};
    return perform(hop, receiver, prefix, deadlines, curl_follows);
  };
  const bool per_url_proxy = request.proxy && request.proxy->for_url;
  const bool curl_would_follow = !request.redirect_allowed && !per_url_proxy;
  std::optional<HttpUrl> local = loopback_url(request);
  if (curl_would_follow && !local) return through_curl(request, stream, true);

  // Redirects followed here, one exchange each, so that every target is
  // checked, and its proxy (or this machine's own connection) found, before
  // anything is sent to it.
  HttpRequest hop = request;
  std::string collected;  // the body, when the caller takes no stream
  for (long redirects = 0;; ++redirects) {
    std::optional<HttpRequest> next;
    bool too_many = false;
    const HttpStream inner{[&](const HttpResponse& head) {
                             auto r = redirected(hop, head);
                             if (r && request.max_redirects > 0 &&
                                 (!request.redirect_allowed || request.redirect_allowed(r->url))) {
                               too_many = redirects >= request.max_redirects;
                               if (!too_many) next = std::move(r);
                               return false;
                             }
                             return stream == nullptr || !stream->on_head || stream->on_head(head);
                           },
                           [&](std::string_view piece) {
                             if (stream == nullptr) {
                               collected.append(piece);
                               return true;
                             }
                             return !stream->on_chunk || stream->on_chunk(piece);
                           },
                           stream != nullptr ? stream->keep_going : nullptr};
    HttpResult result =
        local ? loopback_exchange(hop, *local, inner, prefix, deadlines) : through_curl(hop, &inner, false);
    if (next) {
      hop = std::move(*next);
      local = loopback_url(hop);
      continue;
    }
    if (too_many) {
      // In libcurl's words where it would have followed them itself.
      return HttpError{HttpErrorKind::Transfer,
                       prefix + (curl_would_follow ? "Maximum (" + std::to_string(request.max_redirects) + ") redirects followed"
                                                   : std::string("too many redirects"))};
    }
    if (stream != nullptr) return result;
    if (result) {
      result.response().body = std::move(collected);
    } else if (result.error().status_received) {
      HttpError error = result.error();
      error.received.body = std::move(collected);
      return error;
    }
    return result;
  }
}

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl().url_cleanup(u); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl().url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string value(text);
  curl().free(text);
  return value;
}

}  // namespace

std::optional<std::string> resolve_url(const std::string& base, const std::string& reference) {
  if (const auto read = read_http_url(base); read.known) {
    if (!read.url) return std::nullopt;
    if (const auto resolved = resolve_http_url(*read.url, reference); resolved.known)
      return resolved.url ? std::optional(url_text(*resolved.url)) : std::nullopt;
  }
  if (!curl_library()) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> url(curl().url());
  if (!url || curl().url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Setting a URL on a handle that holds one resolves it relative to that.
  if (curl().url_set(url.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return url_part(url.get(), CURLUPART_URL);
}

std::optional<UrlParts> url_parts(const std::string& text) {
  if (const auto read = read_http_url(text); read.known) {
    if (!read.url) return std::nullopt;
    std::optional<std::string> port;
    if (read.url->port && read.url->port_number != (read.url->scheme == "https" ? 443 : 80)) port = read.url->port;
    return UrlParts{read.url->scheme, ascii_lowercase(read.url->host), port, read.url->user_info.has_value()};
  }
  if (!curl_library()) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> url(curl().url());
  if (!url || curl().url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  return UrlParts{ascii_lowercase(*scheme), ascii_lowercase(*host),
                  url_part(url.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT),
                  url_part(url.get(), CURLUPART_USER).has_value() || url_part(url.get(), CURLUPART_PASSWORD).has_value()};
}

std::string_view http_reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace tallowick::platform
