#include "interface_http/download.h"

#include <chrono>
#include <optional>

#include "core/text.h"
#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/http_client.h"

namespace tallowick {

namespace fs = std::filesystem;

namespace {

// Whether anything at all is at `path`: a file, a folder, a link (even a
// dangling one). A path that cannot be examined is left to the creation to
// report.
bool taken(const fs::path& path) {
  std::error_code ec;
  const auto type = fs::symlink_status(path, ec).type();
  return type != fs::file_type::not_found && type != fs::file_type::none;
}

}  // namespace

std::string download_candidate(std::string_view filename, unsigned n) {
  // The system sees a name only up to its first NUL.
  filename = filename.substr(0, filename.find('\0'));
  const auto slash = filename.rfind('/');
  if (slash != std::string_view::npos) filename.remove_prefix(slash + 1);
  if (filename.empty() || filename == "." || filename == "..") filename = "download";
  if (n == 0) return std::string(filename);
  const auto dot = filename.rfind('.');
  const bool has_ext = dot != std::string_view::npos && dot != 0;
  const std::string_view stem = has_ext ? filename.substr(0, dot) : filename;
  const std::string_view ext = has_ext ? filename.substr(dot) : std::string_view();
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
}

Result<std::string> download_file(std::string url, std::string filename) {
  auto dir = platform::create_downloads_dir();
  if (!dir) return fail(std::move(dir).error());

  platform::HttpRequest request{.url = url, .timeout = std::chrono::seconds(30)};
  std::optional<std::string> bad_status;
  std::string body;
  platform::HttpStream stream{[&](const platform::HttpResponse& head) {
                                if (head.success()) return true;
                                bad_status = head.status_text();
                                return false;
                              },
                              [&](std::string_view piece) {
                                body.append(piece);
                                return true;
                              }};
  const platform::HttpResult result = platform::http_send(request, &stream);
  if (bad_status) return fail("Download failed with status " + *bad_status);
  if (!result) {
    if (result.error().status_received) return fail("Failed to read response body: " + result.error().message);
    return fail("Download request failed: " + result.error().message);
  }

  // A name taken between the look and the creation is passed over too.
  for (unsigned n = 0;; ++n) {
    const fs::path target = *dir / download_candidate(filename, n);
    if (taken(target)) continue;
    auto created = platform::write_new_file(target, body);
    if (!created) return fail("Failed to write file: " + created.error());
    if (*created) return path_text(target);
  }
}

}  // namespace tallowick
