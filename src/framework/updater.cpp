/*
 * Checks for, downloads and verifies program updates. check_for_update tries each configured
 * endpoint in turn: it fills in the placeholders, allows only HTTPS or loopback HTTP, and streams
 * the manifest under a size cap. read_manifest then picks this platform's package, and
 * compare_versions (built on parse_version and compare_identifiers) decides whether it is newer.
 * download_update streams the package under a 1 GiB cap, reports progress, and hands back the
 * bytes only after the minisign signature checks against the settings' key. Both requests share
 * update_request's timeouts, proxy and redirect filter, and install_update never succeeds.
 */
#include "framework/updater.h"

#include <charconv>
#include <vector>

#include "core/text.h"
#include "framework/minisign.h"
#include "platform/http_client.h"
#include "platform/proxy.h"
#include "platform/system_info.h"

namespace tallowick::framework {

namespace {

// Cap on a package, checked against the declared Content-Length and again against the bytes as
// they arrive.
constexpr std::uint64_t kMaxPackageBytes = 1ull << 30;
// Shared by manifest and package requests; only the manifest request gets a body timeout, from
// ManifestLimits.
constexpr auto kConnectTimeout = std::chrono::seconds(30);
constexpr auto kHeadTimeout = std::chrono::seconds(60);

// pre holds views into the text given to parse_version, so a Version must not outlive that text.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string_view> pre;  // the identifiers after "-"
};

// Whole-string unsigned decimal: empty text, any sign or letter, or a value beyond 64 bits gives
// none, so "07" is 7 but "7a" is not a number.
std::optional<std::uint64_t> number(std::string_view digits) {
  std::uint64_t value = 0;
  if (digits.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Splits at every separator and keeps empty parts: "1..2" gives "1", "", "2", and empty text gives
// one empty part, which is how parse_version rejects empty identifiers and wrong counts.
std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto i = text.find(at);
    parts.push_back(text.substr(0, i));
    if (i == std::string_view::npos) return parts;
    text.remove_prefix(i + 1);
  }
}

std::optional<Version> parse_version(std::string_view text) {
  text = trim(text);
  // A single leading "v" is dropped and "+" build metadata is cut off first, so "1.27.5+build.7"
  // parses as 1.27.5.
  if (text.starts_with('v')) text.remove_prefix(1);
  text = text.substr(0, text.find('+'));
  Version v;
  // Everything after the first "-" is the pre-release list; "1.2.3-" and "1.2.3-a..b" fail because
  // split yields an empty identifier.
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = split(text.substr(dash + 1), '.');
    for (auto id : v.pre)
      if (id.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Three-way comparison using only operator<, shared by numbers, strings, booleans, sizes and
// tuples.
template <class T>
int order(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Two numeric identifiers compare by value, so 2 precedes 10; a mixed pair puts the number first,
// so "1" precedes "alpha"; otherwise the text compares byte by byte.
int compare_identifiers(std::string_view a, std::string_view b) {
  const auto na = number(a), nb = number(b);
  if (na && nb) return order(*na, *nb);
  if (na) return -1;  // numeric identifiers come first
  if (nb) return 1;
  return order(a, b);
}

bool is_loopback_host(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

// Updates come over HTTPS; plain HTTP only from this machine itself.
bool transport_allowed(std::string_view url) {
  const auto parts = platform::url_parts(std::string(url));
  // Addresses that do not parse, and any address carrying user info, are refused outright.
  if (!parts || parts->user_info) return false;
  return parts->scheme == "https" || (parts->scheme == "http" && is_loopback_host(parts->host));
}

// Replaces every occurrence; the search resumes after the inserted value, so a value that contains
// the placeholder is not expanded again.
std::string replaced(std::string text, std::string_view placeholder, std::string_view value) {
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
  return text;
}

platform::HttpRequest update_request(const std::string& url) {
  platform::HttpRequest request{.url = url};
  request.connect_timeout = kConnectTimeout;
  request.head_timeout = kHeadTimeout;
  request.proxy = platform::system_proxy();
  request.user_agent = "tallowick-desktop/1.0";
  // Each redirect target is held to the same transport rule, so an HTTPS address cannot redirect
  // to plain HTTP on another host.
  request.redirect_allowed = [](std::string_view target) { return transport_allowed(target); };
  return request;
}

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Defaults to an empty object, so a manifest without platforms falls through to the top-level
  // url and signature.
  Json platforms = Json::object();
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

Result<AvailableUpdate> read_manifest(const std::string& text, std::string_view current_version) {
  auto json = parse_json_lenient(text);
  if (!json) return fail("the update manifest is not JSON: " + json.error());
  Manifest m;
  // Only version is required here; whether it is a semantic version is checked later by
  // check_for_update.
  auto r = read_record(*json, "manifest", required_field("version", m.version), optional_field("notes", m.notes),
                       optional_field("pub_date", m.pub_date), optional_field("platforms", m.platforms),
                       optional_field("url", m.url), optional_field("signature", m.signature));
  if (!r) return fail("the update manifest cannot be read: " + r.error());
  AvailableUpdate update{.version = m.version,
                         .current_version = std::string(current_version),
                         .notes = m.notes,
                         .date = m.pub_date};
  const std::string key = update_platform_key();
  // A matching platform entry wins, and an entry lacking url or signature is an error rather than
  // a fall back to the top-level pair.
  if (m.platforms.is_object() && m.platforms.contains(key)) {
    std::string url, signature;
    auto p = read_record(m.platforms[key], "platform", required_field("url", url),
                         required_field("signature", signature));
    if (!p) return fail("the update manifest's " + key + " entry cannot be read: " + p.error());
    update.url = std::move(url);
    update.signature = std::move(signature);
  } else if (m.url && m.signature) {
    update.url = *m.url;
    update.signature = *m.signature;
  } else {
    return fail("the update manifest has no package for " + key);
  }
  return update;
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  // Core numbers compare as a tuple, so 1.27.10 follows 1.27.9; on a tie, a side alone in having a
  // pre-release is the lesser through order on the two empty flags: 1.28.0-beta.1 against 1.28.0
  // is order(false, true), -1.
  if (int c = order(std::tie(va->major, va->minor, va->patch), std::tie(vb->major, vb->minor, vb->patch)); c != 0)
    return c;
  // A pre-release precedes its release.
  if (va->pre.empty() || vb->pre.empty()) return order(va->pre.empty(), vb->pre.empty());
  // Identifiers compare pairwise: beta.2 against beta.10 ties on beta, then gives -1 on 2 against
  // 10.
  for (std::size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i) {
    if (int c = compare_identifiers(va->pre[i], vb->pre[i]); c != 0) return c;
  }
  // When every shared identifier ties, the longer list follows, so alpha precedes alpha.1.
  return order(va->pre.size(), vb->pre.size());
}

// A missing notes or date becomes JSON null; url and signature stay out of what the interface
// sees.
Json AvailableUpdate::to_json() const {
  Json j = Json::object();
  j["version"] = version;
  j["currentVersion"] = current_version;
  j["body"] = notes ? Json(*notes) : Json(nullptr);
  j["date"] = date ? Json(*date) : Json(nullptr);
  return j;
}

std::string update_platform_key() { return "linux-" + platform::machine_arch(); }

Result<std::optional<AvailableUpdate>> check_for_update(const UpdaterSettings& settings,
                                                        std::string_view current_version,
                                                        const ManifestLimits& limits) {
  std::vector<std::string> endpoints;
  // Blank endpoints are dropped; with none left there is no update and nothing is requested, even
  // without a public key.
  for (const auto& e : settings.endpoints)
    if (!trim(e).empty()) endpoints.emplace_back(trim(e));
  if (endpoints.empty()) return std::optional<AvailableUpdate>();
  if (trim(settings.public_key).empty()) return fail("the updater has no public key to check updates with");
  // Comparing the version with itself is only a parse check.
  if (!compare_versions(current_version, current_version)) {
    return fail("the program's version is not a semantic version: " + std::string(current_version));
  }

  std::string last_error;
  // Transport, size and status failures move on to the next endpoint, keeping only the latest
  // message; once a manifest arrives with a success status, its outcome, parse errors included, is
  // final.
  for (const auto& endpoint : endpoints) {
    std::string url = replaced(endpoint, "{{current_version}}", current_version);
    url = replaced(url, "{{target}}", "linux");
    url = replaced(url, "{{arch}}", platform::machine_arch());
    if (!transport_allowed(url)) {
      last_error = "the update endpoint is not an HTTPS address: " + url;
      continue;
    }
    platform::HttpRequest request = update_request(url);
    request.body_timeout = limits.body_timeout;
    std::string manifest;
    bool too_large = false;
    const platform::HttpStream stream{nullptr,
                                      [&](std::string_view piece) {
                                        // A piece that would take the total past max_bytes is not
                                        // kept, and returning false stops the transfer.
                                        too_large = manifest.size() + piece.size() > limits.max_bytes;
                                        if (!too_large) manifest.append(piece);
                                        return !too_large;
                                      },
                                      nullptr};
    platform::HttpResult answer = platform::http_send(request, &stream);
    // Tested before the transport result so the size message is what gets reported for the stopped
    // transfer.
    if (too_large) {
      last_error = "the update manifest is larger than " + std::to_string(limits.max_bytes) + " bytes";
      continue;
    }
    if (!answer) {
      last_error = "the update check failed: " + answer.error().message;
      continue;
    }
    // 204: the server knows of nothing newer.
    if (answer.response().status == 204) return std::optional<AvailableUpdate>();
    // A 204 is handled above because it carries no manifest; any other non-success status, such as
    // 500, fails this endpoint.
    if (!answer.response().success()) {
      last_error = "the update check failed: " + answer.response().status_text();
      continue;
    }
    auto update = read_manifest(manifest, current_version);
    if (!update) return fail(std::move(update).error());
    const auto newer = compare_versions(update->version, current_version);
    if (!newer) return fail("the update manifest's version is not a semantic version: " + update->version);
    // An equal or older version, such as a manifest still naming 1.27.5, gives no update.
    if (*newer <= 0) return std::optional<AvailableUpdate>();
    return std::optional<AvailableUpdate>(std::move(*update));
  }
  // Reached only when every endpoint failed.
  return fail(last_error);
}

Result<std::string> download_update(const AvailableUpdate& update, const UpdaterSettings& settings,
                                    const DownloadProgress& progress) {
  if (!transport_allowed(update.url)) return fail("the update's address is not an HTTPS address: " + update.url);
  std::string data;
  std::string refused;
  const platform::HttpStream stream{
      [&](const platform::HttpResponse& head) {
        if (!head.success()) {
          refused = "the update download failed: " + head.status_text();
          return false;
        }
        std::optional<std::uint64_t> length;
        if (auto text = head.header("content-length")) {
          std::uint64_t n = 0;
          const std::string_view t = trim(*text);
          if (std::from_chars(t.data(), t.data() + t.size(), n).ec == std::errc()) length = n;
        }
        if (length && *length > kMaxPackageBytes) {
          refused = "the update is larger than 1 GiB";
          return false;
        }
        if (progress.started) progress.started(length);
        return true;
      },
      [&](std::string_view piece) {
        // The cap is enforced again on the bytes themselves, since the length may be absent.
        if (data.size() + piece.size() > kMaxPackageBytes) {
          refused = "the update is larger than 1 GiB";
          return false;
        }
        data.append(piece);
        if (progress.chunk) progress.chunk(piece.size());
        return true;
      },
      nullptr};
  platform::HttpResult answer = platform::http_send(update_request(update.url), &stream);
  // A refusal from either callback is reported ahead of the transport result of the stopped
  // transfer.
  if (!refused.empty()) return fail(refused);
  if (!answer) return fail("the update download failed: " + answer.error().message);
  // Verification runs on the whole package only after it has fully arrived; on a mismatch the
  // bytes are dropped and finished is never called.
  if (auto verified = verify_minisign_base64(data, trim(settings.public_key), trim(update.signature)); !verified) {
    return fail("the update's signature does not match, so it was not kept: " + verified.error());
  }
  if (progress.finished) progress.finished();
  return data;
}

Result<void> install_update(const AvailableUpdate& update) {
  return fail("updates cannot be installed on this machine: there is no installer for Linux; install version " +
              update.version + " by hand from " + update.url);
}

}  // namespace tallowick::framework
