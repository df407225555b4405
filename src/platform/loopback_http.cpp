#include "platform/loopback_http.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>
#include <vector>

#include "core/text.h"
#include "platform/net.h"

namespace tallowick::platform {
namespace {

using std::chrono::milliseconds;

// libcurl's limit on a line of an answer's head (kMaxHead, in
// http_parts.h, is the one on all heads together).
constexpr std::size_t kMaxHeadLine = 100 * 1024;
// libcurl's connect time-out when the request names none.
constexpr milliseconds kDefaultConnectTimeout = std::chrono::seconds(300);
// The receiver's keep_going is asked at least this often, also while nothing
// arrives.
constexpr milliseconds kStep = std::chrono::seconds(1);

bool names_this_machine(std::string_view host) {
  if (host == "[::1]" || ascii_lowercase(host) == "localhost") return true;
  // read_http_url leaves numeric hosts only as four decimal numbers.
  return host.starts_with("127.") && std::all_of(host.begin(), host.end(), [](char c) {
           return c == '.' || (c >= '0' && c <= '9');
         });
}

// True when libcurl would surely send `host` past `proxy`: its NO_PROXY
// list is "*" or names the host itself (libcurl also matches domains and
// address ranges; those requests stay with it).
bool exempt_from_proxy(std::string_view no_proxy, std::string host) {
  if (trim(no_proxy) == "*") return true;
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  for (std::string_view entry : split_white_space(no_proxy)) {
    for (std::size_t start = 0; start <= entry.size();) {
      const std::size_t comma = std::min(entry.find(',', start), entry.size());
      std::string_view name = entry.substr(start, comma - start);
      if (name.starts_with('.')) name.remove_prefix(1);
      if (!name.empty() && same_header_name(name, host)) return true;
      start = comma + 1;
    }
  }
  return false;
}

bool goes_directly(const HttpRequest& request, const HttpUrl& url) {
  if (!request.proxy) return true;
  if (request.proxy->for_url) return request.proxy->for_url(request.url).empty();
  return request.proxy->http.empty() || exempt_from_proxy(request.proxy->no_proxy, url.host);
}

std::string error_text(int error) { return std::generic_category().message(error); }

std::string elapsed_ms(HttpClock::time_point since) {
  return std::to_string(std::chrono::duration_cast<milliseconds>(HttpClock::now() - since).count());
}

// The request as libcurl writes it: Host (or the caller's own) and the user
// agent first, the caller's headers in their order, then the body's length.
std::string request_bytes(const HttpRequest& request, const HttpUrl& url) {
  std::string host_line = "Host: " + url.host;
  if (url.port_number != 80) host_line += ":" + std::to_string(url.port_number);
  std::string rest;
  bool agent_given = false, length_given = false;
  for (const auto& [name, value] : request.headers) {
    if (same_header_name(name, "Host")) {
      host_line = "Host:" + (value.empty() ? "" : " " + value);
      continue;
    }
    agent_given |= same_header_name(name, "User-Agent");
    length_given |= same_header_name(name, "Content-Length");
    rest += name + ":" + (value.empty() ? "" : " " + value) + "\r\n";
  }
  std::string bytes = request.method + " " + request_target(url) + " HTTP/1.1\r\n" + host_line + "\r\n";
  if (request.user_agent && !request.user_agent->empty() && !agent_given)
    bytes += "User-Agent: " + *request.user_agent + "\r\n";
  bytes += rest;
  const bool sends_length =
      request.body || request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
  if (sends_length && !length_given)
    bytes += "Content-Length: " + std::to_string(request.body ? request.body->size() : 0) + "\r\n";
  bytes += "\r\n";
  if (request.body) bytes += *request.body;
  return bytes;
}

// A Content-Length as libcurl reads it: spaces, then digits (what follows
// them does not count); none for a number too large, which is read until
// the connection ends.
struct ContentLength {
  bool valid = true;
  std::optional<std::uint64_t> length;
};
ContentLength read_content_length(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() || value[0] < '0' || value[0] > '9') return {false, std::nullopt};
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    const auto digit = static_cast<std::uint64_t>(value[i] - '0');
    if (n > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - digit) / 10) return {true, std::nullopt};
    n = n * 10 + digit;
  }
  return {true, n};
}

bool has_token(std::string_view list, std::string_view token) {
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    if (same_header_name(trim(list.substr(start, comma - start)), token)) return true;
    start = comma + 1;
  }
  return false;
}

bool starts_like_http(std::string_view bytes) {
  const std::size_t n = std::min<std::size_t>(bytes.size(), 5);
  return ascii_uppercase(bytes.substr(0, n)) == std::string_view("HTTP/").substr(0, n);
}

// One exchange: connect, send, read the head(s) and the body.
class Exchange {
 public:
  Exchange(const HttpRequest& request, const HttpUrl& url, const HttpStream& stream, const std::string& prefix,
           const Deadlines& deadlines)
      : request_(request), url_(url), stream_(stream), prefix_(prefix), whole_(deadlines.whole),
        phase_(deadlines.head) {}

  HttpResult run() {
    if (auto failed = connect()) return std::move(*failed);
    if (auto failed = send(request_bytes(request_, url_))) return std::move(*failed);
    if (auto failed = read_head()) return std::move(*failed);
    if (auto failed = read_body()) return std::move(*failed);
    return std::move(response_);
  }

 private:
  HttpError fail(HttpErrorKind kind, const std::string& text) {
    HttpError error{kind, prefix_ + text};
    error.status_received = head_complete_;
    if (head_complete_) error.received = response_;
    return error;
  }

  // The limits and the receiver's stop, in libcurl's order.
  std::optional<HttpError> check() {
    const auto now = HttpClock::now();
    if (phase_ && now >= *phase_) return fail(HttpErrorKind::Timeout, "operation timed out");
    if (whole_ && now >= *whole_) {
      if (connecting_) return fail(HttpErrorKind::Timeout, "Connection timed out after " + elapsed_ms(start_) + " milliseconds");
      std::string received = std::to_string(body_bytes_);
      if (content_length_) received += " out of " + std::to_string(*content_length_);
      return fail(HttpErrorKind::Timeout,
                  "Operation timed out after " + elapsed_ms(start_) + " milliseconds with " + received + " bytes received");
    }
    if (connecting_ && now >= connect_deadline_)
      return fail(HttpErrorKind::Timeout, "Connection timed out after " + elapsed_ms(start_) + " milliseconds");
    if (stream_.keep_going && !stream_.keep_going()) return fail(HttpErrorKind::Aborted, "stopped by the receiver");
    return std::nullopt;
  }

  // Waits until the socket is ready, in steps short enough for check().
  std::optional<HttpError> wait(bool for_writing) {
    for (;;) {
      if (auto stop = check()) return stop;
      auto step = kStep;
      for (const auto& deadline : {phase_, whole_, connecting_ ? std::optional(connect_deadline_) : std::nullopt}) {
        if (deadline) step = std::min(step, remaining(*deadline));
      }
      const int ready = socket_wait(socket_, for_writing, step);
      if (ready < 0) return fail(HttpErrorKind::Transfer, "poll failed: " + error_text(-ready));
      if (ready > 0) return std::nullopt;
    }
  }

  std::optional<HttpError> connect() {
    start_ = HttpClock::now();
    connect_deadline_ = start_ + request_.connect_timeout.value_or(kDefaultConnectTimeout);
    connecting_ = true;
    if (auto stop = check()) return stop;
    // libcurl tries localhost's IPv6 address first.
    std::vector<std::string> addresses;
    if (url_.host == "[::1]") {
      addresses = {"::1"};
    } else if (ascii_lowercase(url_.host) == "localhost") {
      addresses = {"::1", "127.0.0.1"};
    } else {
      addresses = {url_.host};
    }
    int error = 0;
    for (const auto& address : addresses) {
      TcpConnecting attempt = tcp_connect(address, url_.port_number);
      error = attempt.error;
      if (error != 0) continue;
      socket_ = std::move(attempt.socket);
      if (auto stop = wait(true)) return stop;
      error = socket_error(socket_);
      if (error == 0) break;
    }
    connecting_ = false;
    const std::string shown = url_.host == "[::1]" ? "::1" : url_.host;
    if (error == 0) {
      // Any user of this machine may hold a free loopback port: a request
      // (a key in its body, a token in its head) goes only to a server of
      // this user, and an answer from another's is no answer of ours.
      const auto stranger = foreign_loopback_listener(socket_);
      if (!stranger) return std::nullopt;
      return fail(HttpErrorKind::Connect, "Failed to connect to " + shown + " port " + std::to_string(url_.port_number) +
                                              ": the server there belongs to another user (uid " +
                                              std::to_string(*stranger) + "), so nothing was sent to it");
    }
    HttpError failed = fail(HttpErrorKind::Connect, "Failed to connect to " + shown + " port " +
                                                        std::to_string(url_.port_number) + " after " +
                                                        elapsed_ms(start_) + " ms: Couldn't connect to server");
    failed.connection_refused = error == ECONNREFUSED;
    return failed;
  }

  std::optional<HttpError> send(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::ptrdiff_t sent = socket_send(socket_, bytes);
      if (sent < 0) return fail(HttpErrorKind::Transfer, "Send failure: " + error_text(static_cast<int>(-sent)));
      if (sent == 0) {
        if (auto stop = wait(true)) return stop;
      }
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return std::nullopt;
  }

  // More bytes into the buffer: false at the end of the stream.
  std::optional<HttpError> receive(bool& ended) {
    char piece[16384];
    for (;;) {
      if (auto stop = check()) return stop;
      const std::ptrdiff_t n = socket_receive(socket_, piece, sizeof piece);
      if (n == -EAGAIN) {
        if (auto stop = wait(false)) return stop;
        continue;
      }
      if (n < 0) return fail(HttpErrorKind::Transfer, "Recv failure: " + error_text(static_cast<int>(-n)));
      ended = n == 0;
      buffer_.append(piece, static_cast<std::size_t>(n));
      return std::nullopt;
    }
  }

  // The next line of the buffer without its line end, reading more as
  // needed; none at the end of the stream. `too_long`: the text when a line
  // passes kMaxHeadLine.
  std::optional<HttpError> next_line(std::optional<std::string>& line, const std::string& too_long) {
    std::size_t scanned = 0;
    for (;;) {
      if (const auto end = buffer_.find('\n', scanned); end != std::string::npos) {
        std::string_view text(buffer_.data(), end);
        if (text.ends_with('\r')) text.remove_suffix(1);
        line = std::string(text);
        line_bytes_ = end + 1;
        buffer_.erase(0, end + 1);
        return std::nullopt;
      }
      scanned = buffer_.size();
      if (buffer_.size() > kMaxHeadLine) return fail(HttpErrorKind::Transfer, too_long);
      // Another program's greeting is known before its first line ends.
      if (status_line_next_ && !starts_like_http(buffer_))
        return fail(HttpErrorKind::Transfer, "Received HTTP/0.9 when not allowed");
      bool ended = false;
      if (auto failed = receive(ended)) return failed;
      if (ended) {
        line.reset();
        return std::nullopt;
      }
    }
  }

  // The status line read as libcurl reads it (its sscanf patterns, quirks
  // included: a line that starts with "HTTP/" but no version digit counts
  // as "200").
  std::optional<HttpError> status_line(std::string_view line) {
    if (!starts_like_http(line) || line.size() < 5)
      return fail(HttpErrorKind::Transfer, "Received HTTP/0.9 when not allowed");
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    auto at = [&](std::size_t i) { return i < line.size() ? line[i] : '\0'; };
    auto number = [&](std::size_t& i, std::size_t width) -> std::optional<int> {
      while (i < line.size() && std::string_view(" \t\n\v\f\r").find(line[i]) != std::string_view::npos) ++i;
      const std::size_t end = std::min(line.size(), i + width);
      std::size_t j = i + ((at(i) == '+' || at(i) == '-') ? 1 : 0);
      const std::size_t first_digit = j;
      long value = 0;
      for (; j < end && digit(line[j]); ++j) value = std::min(value * 10 + (line[j] - '0'), 1000000L);
      if (j == first_digit) return std::nullopt;
      const bool negative = at(i) == '-';
      i = j;
      return static_cast<int>(negative ? -value : value);
    };
    const std::string unsupported_version = "Unsupported HTTP version in response";
    response_.headers.clear();
    content_length_.reset();
    chunked_ = false;
    if (!line.starts_with("HTTP/") || !digit(at(5))) {
      response_.status = 200;
      return std::nullopt;
    }
    if (at(6) != '.' || !digit(at(7))) {
      if (at(5) != '2' && at(5) != '3') return fail(HttpErrorKind::Transfer, unsupported_version);
      std::size_t i = 6;
      const auto code = number(i, std::string_view::npos);
      if (!code) return fail(HttpErrorKind::Transfer, unsupported_version);
      response_.status = *code;
      return std::nullopt;
    }
    const char separator = at(8);
    std::size_t i = 9;
    const auto code = line.size() > 8 ? number(i, 3) : std::nullopt;
    if (code && (digit(at(i)) || *code < 100))
      return fail(HttpErrorKind::Transfer, "Unsupported response code in HTTP response");
    if (!code || separator != ' ') return fail(HttpErrorKind::Transfer, unsupported_version);
    const std::string version{line[5], '.', line[7]};
    if (version != "1.0" && version != "1.1")
      return fail(HttpErrorKind::Transfer, "Unsupported HTTP version (" + version + ") in response");
    response_.status = *code;
    return std::nullopt;
  }

  std::optional<HttpError> header_line(std::string_view line) {
    if (line.find('\0') != std::string_view::npos) return fail(HttpErrorKind::Transfer, "Nul byte in header");
    // A line that starts with white space continues the one before.
    if (line.find(':') == std::string_view::npos && !line.starts_with(' ') && !line.starts_with('\t'))
      return fail(HttpErrorKind::Transfer, "Header without colon");
    const std::string name = ascii_lowercase(add_header_line(response_.headers, line));
    if (name == "content-length") {
      const ContentLength length = read_content_length(response_.headers.back().second);
      if (!length.valid) return fail(HttpErrorKind::Transfer, "Invalid Content-Length: value");
      content_length_ = length.length;
    } else if (name == "transfer-encoding") {
      chunked_ = chunked_ || has_token(response_.headers.back().second, "chunked");
    }
    return std::nullopt;
  }

  // A line of a head or of the trailers, counted against kMaxHead.
  std::optional<HttpError> count_head_line() {
    head_bytes_ += line_bytes_;
    if (head_bytes_ <= kMaxHead) return std::nullopt;
    return fail(HttpErrorKind::Transfer,
                "Too large response headers: " + std::to_string(head_bytes_) + " > " + std::to_string(kMaxHead));
  }

  // Heads until the final one: 1xx answers but 101 are interim.
  std::optional<HttpError> read_head() {
    const std::string too_large = "Too large response headers: more than " + std::to_string(kMaxHeadLine) +
                                  " bytes in one line";
    for (bool at_status = true;;) {
      std::optional<std::string> line;
      status_line_next_ = at_status;
      if (auto failed = next_line(line, too_large)) return failed;
      if (!line) {
        if (at_status) return fail(HttpErrorKind::Transfer, "Empty reply from server");
        break;  // libcurl takes a head cut short as complete
      }
      if (auto failed = count_head_line()) return failed;
      if (at_status) {
        if (auto failed = status_line(*line)) return failed;
        at_status = false;
      } else if (!line->empty()) {
        if (auto failed = header_line(*line)) return failed;
      } else if (response_.status < 200 && response_.status != 101) {
        at_status = true;
      } else {
        break;
      }
    }
    head_complete_ = true;
    response_.url = url_text(url_);
    phase_.reset();
    if (request_.body_timeout) phase_ = HttpClock::now() + *request_.body_timeout;
    if (stream_.on_head && !stream_.on_head(response_)) return fail(HttpErrorKind::Aborted, "stopped by the receiver");
    return std::nullopt;
  }

  std::optional<HttpError> deliver(std::string_view piece) {
    body_bytes_ += piece.size();
    if (stream_.on_chunk && !piece.empty() && !stream_.on_chunk(piece))
      return fail(HttpErrorKind::Aborted, "stopped by the receiver");
    return std::nullopt;
  }

  // Up to `size` bytes of the body (all that come, with none), from the
  // buffer and then the socket; `ended` when the stream ends first.
  std::optional<HttpError> pass_body(std::optional<std::uint64_t> size, bool& ended) {
    for (std::uint64_t left = size.value_or(std::numeric_limits<std::uint64_t>::max());;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer_.size()));
      if (auto failed = deliver(std::string_view(buffer_).substr(0, n))) return failed;
      buffer_.erase(0, n);
      left -= n;
      if (left == 0) return std::nullopt;
      if (auto failed = receive(ended)) return failed;
      if (ended) return std::nullopt;
    }
  }

  std::optional<HttpError> read_body() {
    const int s = response_.status;
    if (request_.method == "HEAD" || s == 204 || s == 304) return std::nullopt;
    if (chunked_) return read_chunks();
    bool ended = false;
    const auto length = s == 101 ? std::nullopt : content_length_;
    if (auto failed = pass_body(length, ended)) return failed;
    if (ended && length) {
      return fail(HttpErrorKind::Transfer,
                  "transfer closed with " + std::to_string(*length - body_bytes_) + " bytes remaining to read");
    }
    return std::nullopt;
  }

  std::optional<HttpError> read_chunks() {
    const std::string cut_short = "transfer closed with outstanding read data remaining";
    const std::string malformed = "Malformed encoding found in chunked-encoding";
    for (;;) {
      std::optional<std::string> line;
      if (auto failed = next_line(line, malformed)) return failed;
      if (!line) return fail(HttpErrorKind::Transfer, cut_short);
      const std::size_t digits = std::min(line->find_first_not_of("0123456789abcdefABCDEF"), line->size());
      if (digits == 0) return fail(HttpErrorKind::Transfer, "Illegal or missing hexadecimal sequence in chunked-encoding");
      if (digits > 16) return fail(HttpErrorKind::Transfer, "Too long hexadecimal number in chunked-encoding");
      const std::uint64_t size = std::stoull(line->substr(0, digits), nullptr, 16);
      if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return fail(HttpErrorKind::Transfer, "Illegal or missing hexadecimal sequence in chunked-encoding");
      if (size == 0) return read_trailers();
      bool ended = false;
      if (auto failed = pass_body(size, ended)) return failed;
      if (ended) return fail(HttpErrorKind::Transfer, cut_short);
      if (auto failed = next_line(line, malformed)) return failed;
      if (!line) return fail(HttpErrorKind::Transfer, cut_short);
      if (!line->empty()) return fail(HttpErrorKind::Transfer, malformed);
    }
  }

  // Trailers join the headers of the answer, as libcurl hands them on; they
  // count towards the heads' limit, so that endless trailers end too.
  std::optional<HttpError> read_trailers() {
    for (;;) {
      std::optional<std::string> line;
      if (auto failed = next_line(line, "Malformed encoding found in chunked-encoding")) return failed;
      if (!line || line->empty()) return std::nullopt;
      if (auto failed = count_head_line()) return failed;
      add_header_line(response_.headers, *line);
    }
  }

  const HttpRequest& request_;
  const HttpUrl& url_;
  const HttpStream& stream_;
  const std::string& prefix_;
  std::optional<HttpClock::time_point> whole_;
  std::optional<HttpClock::time_point> phase_;  // the head's limit, then the body's
  HttpClock::time_point start_;
  HttpClock::time_point connect_deadline_;
  bool connecting_ = false;
  FileHandle socket_;
  std::string buffer_;  // received, not yet taken
  std::size_t line_bytes_ = 0;
  std::size_t head_bytes_ = 0;  // of all heads and the trailers
  bool status_line_next_ = false;
  HttpResponse response_;
  bool head_complete_ = false;
  std::optional<std::uint64_t> content_length_;
  bool chunked_ = false;
  std::uint64_t body_bytes_ = 0;
};

}  // namespace

std::optional<HttpUrl> loopback_url(const HttpRequest& request) {
  auto reading = read_http_url(request.url);
  if (!reading.known || !reading.url) return std::nullopt;
  const HttpUrl& url = *reading.url;
  if (url.scheme != "http" || url.user_info || !names_this_machine(url.host)) return std::nullopt;
  if (request.method == "HEAD" && request.body) return std::nullopt;
  for (const auto& [name, value] : request.headers) {
    if (same_header_name(name, "Expect") || same_header_name(name, "Transfer-Encoding")) return std::nullopt;
  }
  if (!goes_directly(request, url)) return std::nullopt;
  return std::move(reading.url);
}

HttpResult loopback_exchange(const HttpRequest& request, const HttpUrl& url, const HttpStream& stream,
                             const std::string& prefix, const Deadlines& deadlines) {
  return Exchange(request, url, stream, prefix, deadlines).run();
}

}  // namespace tallowick::platform
