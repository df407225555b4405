// The stable release versions of a package, newest first, from the JSON API
// of a package index (`/pypi/<package>/json`): the index the caller names,
// then a mirror, then the public index, the first that answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace tallowick {

// One fallback index: the base of its JSON API (`<base>/pypi/<package>/json`)
// and the text by which a URL is known to be on it already.
struct PackageIndexEndpoint {
  std::string base;
  std::string marker;
};

// The fallbacks, asked in this order after the caller's index.
struct PackageIndexFallbacks {
  PackageIndexEndpoint mirror;
  PackageIndexEndpoint public_index;
};

// The program's fallbacks: an HTTPS mirror with a JSON API, then the public
// index. Tests give servers of their own.
PackageIndexFallbacks default_package_index_fallbacks();

inline constexpr const char* kPackageIndexUserAgent = "tallowick-dunmarrow";
inline constexpr int kPackageIndexTimeoutSecs = 10;

// The URLs to ask for `package`, in order (one to three).
std::vector<std::string> package_index_urls(const PackageIndexFallbacks& fallbacks, const std::string& package,
                                            const std::optional<std::string>& index_url);

// Stable unless the lower-cased version contains "dev" or "alpha".
bool is_stable_release(std::string_view version);
// The member names of a "releases" object that are stable, in ascending
// byte order.
std::vector<std::string> collect_stable_releases(const Json& releases);
// The leading decimal digits of each "."-separated piece; 0 for a piece
// without any and for one above the largest signed 64-bit value.
std::int64_t version_parts(std::string_view piece);
std::vector<std::int64_t> collect_version_parts(std::string_view version);
// True when `a` sorts before `b`: larger numbers first, and a version whose
// parts extend the other's first.
bool newer_version_first(std::string_view a, std::string_view b);

// The stable versions, newest first, as a compact JSON array text.
// A package name is checked first: ASCII letters and digits, with ".", "_"
// and "-" between them.
// Errors: "invalid package name {}: …", "fetch PyPI versions failed ({url}): {}" (the last URL, when every
// one failed), "parse PyPI JSON failed: {}", "unexpected PyPI JSON format:
// missing 'releases'".
Result<std::string> fetch_pypi_versions(const PackageIndexFallbacks& fallbacks, std::string package,
                                        std::optional<std::string> index_url);

}  // namespace tallowick
