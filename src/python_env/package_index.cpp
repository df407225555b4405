/*
 * Finds a package's stable versions through an index's JSON API. fetch_pypi_versions first checks
 * the name, then asks each URL from package_index_urls in turn until one gives a response that is
 * neither a transport failure nor a 400–599 status. It then parses that body, keeps the stable
 * release names and sorts them newest first. The sort is a byte-order sort followed by a stable
 * sort on numeric parts, so versions with equal parts keep their byte order.
 */
#include "python_env/package_index.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/text.h"
#include "platform/http_client.h"
#include "platform/proxy.h"
#include "python_env/interpreter.h"

namespace tallowick {

namespace {

void strip_suffix_repeatedly(std::string& text, std::string_view suffix) {
  while (text.ends_with(suffix)) text.erase(text.size() - suffix.size());
}

// The package is percent-encoded, so it stays a single path segment.
std::string json_api_url(std::string_view base, const std::string& package) {
  return std::string(base) + "/pypi/" + percent_encode(package) + "/json";
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The rule for package names: ASCII letters and digits, with ".", "_" and
// "-" between them. Anything else ("." or "..", a "/") would ask the index
// for another path than the package's.
bool is_package_name(std::string_view name) {
  // The first and last characters must be letters or digits, which rejects ".", "..", "-a" and
  // "a.". Inner dots may repeat, so "a..b" passes.
  if (name.empty() || !is_ascii_alnum(name.front()) || !is_ascii_alnum(name.back())) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-'; });
}

// A fallback is skipped when the caller's URL already contains its marker, so the same index is
// not asked twice.
bool any_contains(const std::vector<std::string>& urls, const std::string& marker) {
  return std::any_of(urls.begin(), urls.end(), [&](const std::string& url) { return url.find(marker) != std::string::npos; });
}

}  // namespace

PackageIndexFallbacks default_package_index_fallbacks() {
  return {{"https://pypi.tuna.tsinghua.edu.cn", "tuna.tsinghua"}, {"https://pypi.org", "pypi.org"}};
}

std::vector<std::string> package_index_urls(const PackageIndexFallbacks& fallbacks, const std::string& package,
                                            const std::optional<std::string>& index_url) {
  std::vector<std::string> urls;
  if (index_url) {
    std::string base = *index_url;
    strip_suffix_repeatedly(base, "/");
    strip_suffix_repeatedly(base, "/simple");
    strip_suffix_repeatedly(base, "/simple/");
    urls.push_back(json_api_url(base, package));
  }
  if (!any_contains(urls, fallbacks.mirror.marker)) urls.push_back(json_api_url(fallbacks.mirror.base, package));
  if (!any_contains(urls, fallbacks.public_index.marker)) {
    urls.push_back(json_api_url(fallbacks.public_index.base, package));
  }
  return urls;
}

bool is_stable_release(std::string_view version) {
  // Only ASCII letters lower-case into the letters of "dev" and "alpha" (no
  // other character's lower case holds them), so lower-casing ASCII answers
  // the test exactly as the full Unicode mapping would.
  const std::string lower = ascii_lowercase(version);
  return lower.find("dev") == std::string::npos && lower.find("alpha") == std::string::npos;
}

// Only member names are read; the file lists are ignored, so an empty or null list still counts as
// a release.
std::vector<std::string> collect_stable_releases(const Json& releases) {
  std::vector<std::string> names;
  for (const auto& [name, files] : releases.items()) {
    if (is_stable_release(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::int64_t version_parts(std::string_view piece) {
  std::int64_t value = 0;
  for (const char c : piece) {
    // Reading stops at the first non-digit, so "10rc1" gives 10 and "v2" gives 0.
    if (c < '0' || c > '9') break;
    const int digit = c - '0';
    // The check runs before multiplying, so value*10+digit never passes the int64 limit. A piece
    // that would overflow reads as 0, so "1.99999999999999999999" sorts below "1.2".
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<std::int64_t> collect_version_parts(std::string_view version) {
  std::vector<std::int64_t> parts;
  for (const std::string& piece : split_version_text(version)) parts.push_back(version_parts(piece));
  return parts;
}

bool newer_version_first(std::string_view a, std::string_view b) {
  const auto pa = collect_version_parts(a);
  const auto pb = collect_version_parts(b);
  // Parts are compared over the common prefix. On a tie the longer list is newer, so "1.0.0"
  // precedes "1.0". Equal lists return false, which keeps the ordering strict.
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    if (pa[i] != pb[i]) return pa[i] > pb[i];
  }
  return pa.size() > pb.size();
}

Result<std::string> fetch_pypi_versions(const PackageIndexFallbacks& fallbacks, std::string package,
                                        std::optional<std::string> index_url) {
  if (!is_package_name(package))
    return fail("invalid package name " + debug_quoted(package) +
                ": a name is ASCII letters and digits, with \".\", \"_\" or \"-\" between them");
  std::optional<platform::HttpResponse> answer;
  std::string last_failure;
  // A transport failure or a 400–599 status is recorded and the next URL is tried. Any other
  // status ends the search, even if its body is not the expected JSON. Only the last failure is
  // kept.
  for (const std::string& url : package_index_urls(fallbacks, package, index_url)) {
    platform::HttpRequest request{.url = url,
                        .timeout = std::chrono::seconds(kPackageIndexTimeoutSecs),
                        .proxy = platform::system_proxy(),
                        .user_agent = kPackageIndexUserAgent};
    auto result = platform::http_send(request);
    if (!result) {
      last_failure = "fetch PyPI versions failed (" + url + "): " + result.error().message;
    } else if (result.response().status >= 400 && result.response().status <= 599) {
      last_failure = "fetch PyPI versions failed (" + url + "): HTTP status " + result.response().status_text();
    } else {
      answer = std::move(result.response());
      break;
    }
  }
  if (!answer) return fail(last_failure);

  // The tests show this parse accepting duplicate member names and rejecting nesting deeper than
  // 512 levels.
  auto document = parse_json_lenient(answer->body);
  if (!document) return fail("parse PyPI JSON failed: " + document.error());
  if (!document->is_object() || !document->contains("releases") || !(*document)["releases"].is_object()) {
    return fail("unexpected PyPI JSON format: missing 'releases'");
  }
  std::vector<std::string> versions = collect_stable_releases((*document)["releases"]);
  // The versions are already in byte order, so ties such as "1.0" and "1.0rc1" (both {1,0}) stay
  // in that order.
  std::stable_sort(versions.begin(), versions.end(),
                   [](const std::string& a, const std::string& b) { return newer_version_first(a, b); });
  return to_json_text(Json(versions));
}

}  // namespace tallowick
