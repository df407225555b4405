// Updates of the program: the manifest check, the download with its
// progress, the signature check of what was downloaded, and the install,
// which this machine cannot do.
//
// A manifest (`latest.json`) names the newest version and, per platform, the
// package and its minisign signature (base64 of the signature file):
//
//   {"version": "1.28.0", "notes": "…", "pub_date": "2024-05-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "…"}}}
//
// or, from a server that answers per platform, "url" and "signature" beside
// "version". An endpoint may hold {{current_version}}, {{target}} and
// {{arch}}, which are filled in.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "framework/config.h"

namespace tallowick::framework {

// -1, 0 or 1 as `a` precedes, equals or follows `b` by semantic versioning
// (a leading "v" is allowed; build metadata is ignored); none when either
// is not such a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

struct AvailableUpdate {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;  // base64 of the minisign signature file

  // What the interface sees: version, currentVersion, body, date.
  Json to_json() const;
};

// The platform of this build in manifests: "linux-x86_64", ...
std::string update_platform_key();

// What a manifest may take once its head has arrived: far more than a real
// one, a few KiB that come at once, needs.
struct ManifestLimits {
  std::chrono::milliseconds body_timeout = std::chrono::seconds(60);
  std::size_t max_bytes = 4u << 20;
};

// Asks the endpoints in order and takes the first manifest that arrives.
// None when no endpoint is configured or the manifest's version is not newer
// than `current_version`. Errors: every endpoint failed (the last failure:
// no answer, an error status, a manifest beyond the limits), a manifest
// without this platform, or a version that does not parse.
Result<std::optional<AvailableUpdate>> check_for_update(const UpdaterSettings& settings,
                                                        std::string_view current_version,
                                                        const ManifestLimits& limits = {});

struct DownloadProgress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> chunk;
  std::function<void()> finished;
};

// Downloads the package and answers its bytes once its signature matches the
// settings' public key. Errors: the transfer, the status, and a package
// whose signature does not match (nothing of it is kept).
Result<std::string> download_update(const AvailableUpdate& update, const UpdaterSettings& settings,
                                    const DownloadProgress& progress);

// No installer can run on this machine: always the error that says so.
Result<void> install_update(const AvailableUpdate& update);

}  // namespace tallowick::framework
