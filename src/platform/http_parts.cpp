/*
 * Reads http and https URL text the way libcurl would read it, into an HttpUrl, and resolves
 * references against a base by building the same text libcurl builds and reading it again. Each
 * reading has one of three outcomes: a parsed URL; kNoUrl, for text that is no usable URL; or
 * kUnknown, for input whose libcurl reading this code does not model. url_text and request_target
 * turn an HttpUrl back into text. The rest checks header names and lines, finds the first problem
 * in a request, and gives the time left before a deadline.
 */
#include "platform/http_parts.h"

#include <algorithm>

#include "core/text.h"
#include "platform/system_text.h"

namespace tallowick::platform {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_scheme_char(char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }
// True when every character is in chars or passes also; empty text also gives true, so callers
// that need a value check for emptiness themselves.
bool only_chars(std::string_view text, std::string_view chars, bool (*also)(char) = nullptr) {
  return std::all_of(text.begin(), text.end(),
                     [&](char c) { return chars.find(c) != std::string_view::npos || (also != nullptr && also(c)); });
}
bool is_host_char(char c) { return is_alpha(c) || is_digit(c) || c == '.' || c == '_' || c == '-'; }

// Both hold no URL; the false flag marks a reading this code cannot settle, the true flag a
// settled "not a URL".
constexpr UrlReading kUnknown{std::nullopt, false};
constexpr UrlReading kNoUrl{std::nullopt, true};

// libcurl takes scheme names of at most 40 characters.
constexpr std::size_t kMaxScheme = 40;

// The length of a "scheme:" prefix as libcurl sees one (letters, digits and
// +-. before a colon), or 0.
std::size_t scheme_prefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && i <= kMaxScheme && is_scheme_char(text[i])) ++i;
  return i > 0 && i < text.size() && text[i] == ':' ? i : 0;
}

// Four decimal numbers of 0..255 without leading zeros: the one form of an
// IPv4 address that libcurl leaves as it is.
bool is_plain_ipv4(std::string_view host) {
  // Each pass takes the text up to the next dot or the end; after the last part start is size + 1,
  // which ends the loop. "127.1" has 2 parts and "1.2.3.4." an empty fifth, so both fail; stoi
  // only ever sees 1 to 3 digits.
  int parts = 0;
  for (std::size_t start = 0; start <= host.size(); ++parts) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view part = host.substr(start, dot - start);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), is_digit)) return false;
    if ((part.size() > 1 && part[0] == '0') || std::stoi(std::string(part)) > 255) return false;
    start = dot + 1;
  }
  return parts == 4;
}

// "." and ".." segments removed (RFC 3986, 5.2.4), as libcurl does.
std::string without_dot_segments(std::string_view input) {
  std::string output;
  // When output holds no slash, the min keeps its size and nothing is cut.
  auto drop_last_segment = [&] { output.resize(std::min(output.size(), output.rfind('/'))); };
  // For "/a/b/../c", "/a" and "/b" are copied, "/../c" becomes "/c" and drops "/b", and the result
  // is "/a/c".
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      input.remove_prefix(3);
      drop_last_segment();
    } else if (input == "/..") {
      input = "/";
      drop_last_segment();
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // The search starts at 1 so a leading slash stays with its own segment.
      const std::size_t end = std::min(input.find('/', 1), input.size());
      output.append(input.substr(0, end));
      input.remove_prefix(end);
    }
  }
  return output;
}

}  // namespace

UrlReading read_http_url(std::string_view text) {
  for (const char c : text) {
    // libcurl reads a C string (a NUL ends it) and encodes bytes above ASCII.
    if (c == '\0' || static_cast<unsigned char>(c) >= 0x80) return kUnknown;
    // Space, control bytes and DEL make the text no URL.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return kNoUrl;
  }
  const std::size_t colon = scheme_prefix(text);
  // colon > kMaxScheme catches the 41-character case left by scheme_prefix.
  if (colon == 0 || colon > kMaxScheme) {
    // Without a scheme, unless it could be one: libcurl guesses none.
    const std::size_t first_colon = text.find(':');
    const bool scheme_like = first_colon != std::string_view::npos && first_colon > 0 &&
                             std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(first_colon),
                                         is_scheme_char);
    return scheme_like ? kUnknown : kNoUrl;
  }
  HttpUrl url;
  url.scheme = ascii_lowercase(text.substr(0, colon));
  // Only schemes starting with a letter and naming http or https are parsed.
  if (!is_alpha(text[0]) || (url.scheme != "http" && url.scheme != "https")) return kUnknown;
  std::string_view rest = text.substr(colon + 1);
  std::size_t slashes = 0;
  while (slashes < rest.size() && slashes < 4 && rest[slashes] == '/') ++slashes;
  if (slashes < 1 || slashes > 3) return kNoUrl;
  rest.remove_prefix(slashes);

  // The authority ends at the first '/', '?' or '#', or at the end of the text.
  const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority_end);
  // The split is at the first '@'; a later '@' stays in the host and fails the host character
  // check.
  if (const auto at = authority.find('@'); at != std::string_view::npos) {
    url.user_info = std::string(authority.substr(0, at));
    if (!only_chars(*url.user_info, "._~!$&'()*+,;=:-", [](char c) { return is_alpha(c) || is_digit(c); }))
      return kUnknown;
    authority.remove_prefix(at + 1);
  }
  std::string_view port;
  bool has_port = false;
  if (authority.starts_with('[')) {
    // Of the IPv6 addresses only this machine's, in its one short form.
    if (!authority.starts_with("[::1]")) return kUnknown;
    url.host = "[::1]";
    authority.remove_prefix(5);
    if (!authority.empty() && authority[0] != ':') return kUnknown;
    has_port = !authority.empty();
    if (has_port) port = authority.substr(1);
  } else {
    // A second colon outside brackets is not modelled.
    const auto port_colon = authority.find(':');
    if (port_colon != std::string_view::npos && authority.find(':', port_colon + 1) != std::string_view::npos)
      return kUnknown;
    url.host = std::string(authority.substr(0, port_colon));
    has_port = port_colon != std::string_view::npos;
    if (has_port) port = authority.substr(port_colon + 1);
    if (url.host.empty() || !std::all_of(url.host.begin(), url.host.end(), is_host_char)) return kUnknown;
    // libcurl rewrites numbers it can read as an IPv4 address (127.1, 0x7f.1,
    // 2130706433) into four decimal numbers.
    if (is_digit(url.host[0]) && only_chars(url.host, ".xXabcdefABCDEF", is_digit) && !is_plain_ipv4(url.host))
      return kUnknown;
  }
  // The default port number is used when no port or an empty one follows the colon; port then
  // stays unset.
  const std::uint16_t default_port = url.scheme == "https" ? 443 : 80;
  url.port_number = default_port;
  if (has_port && !port.empty()) {
    if (!std::all_of(port.begin(), port.end(), is_digit)) return kUnknown;
    while (port.size() > 1 && port[0] == '0') port.remove_prefix(1);
    if (port.size() > 5 || std::stoul(std::string(port)) > 65535) return kNoUrl;
    url.port = std::string(port);
    url.port_number = static_cast<std::uint16_t>(std::stoul(url.port.value()));
  }

  // The fragment is cut first, so a '?' inside it stays in the fragment; a '#' or '?' with nothing
  // after it leaves the part unset.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    if (hash + 1 < rest.size()) url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    if (question + 1 < rest.size()) url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  url.path = rest.empty() ? "/" : without_dot_segments(rest);
  // Input such as "." reduces to nothing, which becomes "/".
  if (url.path.empty()) url.path = "/";
  return {std::move(url), true};
}

UrlReading resolve_http_url(const HttpUrl& base, std::string_view reference) {
  // Spaces and bytes above ASCII libcurl encodes before it resolves.
  if (std::any_of(reference.begin(), reference.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f; }))
    return kUnknown;
  // A reference that starts like a scheme is read as a whole URL, with the base ignored.
  if (const std::size_t colon = reference.find(':'); colon != std::string_view::npos && colon > 0 &&
      std::all_of(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char)) {
    return read_http_url(reference);
  }
  if (base.user_info) return kUnknown;

  // libcurl's own way of putting a relative reference on the base URL: the
  // base is cut back (at its query, then at its last slash, and once more for
  // each leading "../") and the reference appended.
  std::string url = url_text(base);
  // host_start is the index just past "//".
  std::size_t host_start = url.find("//");
  host_start = host_start == std::string::npos ? 0 : host_start + 2;
  std::size_t path_start = host_start;  // npos: the base has no path
  std::string_view use = reference;
  if (!use.starts_with('/')) {
    url.resize(std::min(url.find('?', host_start), url.size()));
    if (!use.starts_with('?')) {
      if (const auto slash = url.rfind('/'); slash != std::string::npos && slash >= host_start) url.resize(slash);
    }
    const auto slash = url.find('/', host_start);
    path_start = slash == std::string::npos ? std::string::npos : slash + 1;
    if (use.starts_with("./")) use.remove_prefix(2);
    int levels = 0;
    for (; use.starts_with("../"); use.remove_prefix(3)) ++levels;
    // Cutting stops at the start of the path, so extra "../" steps are dropped.
    for (; path_start != std::string::npos && levels > 0; --levels) {
      const auto cut = url.rfind('/');
      if (cut == std::string::npos || cut < path_start) {
        url.resize(path_start);
        break;
      }
      url.resize(cut);
    }
  } else if (use.starts_with("//")) {
    url.resize(host_start);
    use.remove_prefix(2);
  } else {
    // An absolute path replaces everything from the first '/' or '?' after the host.
    auto cut = url.find('/', host_start);
    if (const auto question = url.find('?', host_start); question < cut) cut = question;
    url.resize(std::min(cut, url.size()));
  }
  const bool at_path_start = path_start != std::string::npos && url.size() <= path_start;
  // A slash joins the parts unless the reference brings its own or the text already ends where the
  // path starts.
  if (!use.starts_with('/') && !use.starts_with('?') && !at_path_start) url += '/';
  url.append(use);
  return read_http_url(url);
}

// The port is written only when it was given in the text, so a default port stays implicit.
std::string url_text(const HttpUrl& url) {
  std::string text = url.scheme + "://";
  if (url.user_info) text += *url.user_info + "@";
  text += url.host;
  if (url.port) text += ":" + *url.port;
  text += request_target(url);
  if (url.fragment) text += "#" + *url.fragment;
  return text;
}

std::string request_target(const HttpUrl& url) { return url.query ? url.path + "?" + *url.query : url.path; }

// Only spaces and tabs are trimmed.
std::string_view trim_header_value(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

bool is_header_name(std::string_view name) {
  return !name.empty() && only_chars(name, "!#$%&'*+-.^_`|~", [](char c) { return is_alpha(c) || is_digit(c); });
}

// Names are compared without regard to ASCII case.
bool same_header_name(std::string_view a, std::string_view b) { return ascii_lowercase(a) == ascii_lowercase(b); }

// A line with no colon or an empty name adds nothing and gives an empty view; the name is kept
// untrimmed, and the returned view points into headers and lasts only until headers reallocates.
std::string_view add_header_line(HeaderMap& headers, std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_header_value(line.substr(colon + 1))));
  return headers.back().first;
}

std::optional<std::string> request_problem(const HttpRequest& request) {
  // A NUL would end the URL early, and send another request.
  if (holds_nul(request.url)) return "the URL holds a NUL character";
  // The explicit length 5 keeps the NUL in the set of rejected characters.
  if (request.method.empty() || request.method.find_first_of(std::string_view(" \r\n\t\0", 5)) != std::string::npos)
    return "invalid HTTP method";
  for (const auto& [name, value] : request.headers) {
    if (!is_header_name(name) || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return "invalid header " + debug_quoted(name);
  }
  return std::nullopt;
}

// Never less than 1 ms, even past the deadline; duration_cast truncates toward zero.
std::chrono::milliseconds remaining(HttpClock::time_point deadline) {
  return std::max(std::chrono::milliseconds(1),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - HttpClock::now()));
}

}  // namespace tallowick::platform
