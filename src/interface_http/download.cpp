/*
 * Saves a URL's body in the Downloads folder. The head callback creates the file only once the
 * status shows success. The body callback writes each piece into it, and once the body is whole it
 * is linked under the first free name from download_candidate. The callbacks stop the transfer by
 * returning false and record why in locals that are read after http_send returns, in a fixed
 * order: a bad status, then a write error, then a transport failure.
 */
#include "interface_http/download.h"

#include <chrono>
#include <optional>

#include "core/command_table.h"
#include "core/text.h"
#include "platform/atomic_file.h"
#include "platform/file_handle.h"
#include "platform/folders.h"
#include "platform/http_client.h"

namespace tallowick {

// "x/" keeps "" after the slash: n = 0 gives no name, and n = 1 gives "download (1)".
std::optional<std::string> download_candidate(std::string_view filename, unsigned n) {
  const auto slash = filename.rfind('/');
  if (slash != std::string_view::npos) filename.remove_prefix(slash + 1);
  // These name the Downloads folder itself (or its parent), which is taken.
  const bool no_name = filename.empty() || filename == "." || filename == "..";
  if (n == 0) return no_name ? std::nullopt : std::optional<std::string>(filename);
  if (no_name) filename = "download";
  const auto dot = filename.rfind('.');
  // A dot at position 0 is no extension: ".bashrc" at n = 1 gives ".bashrc (1)".
  const bool has_ext = dot != std::string_view::npos && dot != 0;
  const std::string_view stem = has_ext ? filename.substr(0, dot) : filename;
  const std::string_view ext = has_ext ? filename.substr(dot) : std::string_view();
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
}

Result<std::string> download_file(std::string url, std::string filename) {
  // The check comes before the folder is made or anything is fetched.
  if (filename.find('\0') != std::string::npos) {
    return fail(command_detail::decoding_error("filename", "download_file", "a file name cannot hold a NUL character"));
  }
  auto dir = platform::create_downloads_dir();
  if (!dir) return fail(std::move(dir).error());
  auto folder = platform::open_folder(*dir);
  if (!folder) return fail("Failed to write file: " + folder.error());

  // The body goes to a file that has no name in the folder until it is
  // whole, so neither a failure nor a kill leaves a part of it behind.
  std::optional<platform::AtomicFile> file;
  std::optional<std::string> bad_status;
  std::optional<std::string> write_error;
  platform::HttpRequest request{.url = url, .timeout = std::chrono::seconds(30)};
  // A failing status stops the transfer before any file exists, so an answer such as a 404 leaves
  // nothing in the folder.
  platform::HttpStream stream{[&](const platform::HttpResponse& head) {
                                if (!head.success()) {
                                  bad_status = head.status_text();
                                  return false;
                                }
                                auto created = platform::AtomicFile::create_new_in(*folder);
                                if (!created) {
                                  write_error = std::move(created).error();
                                  return false;
                                }
                                file.emplace(std::move(*created));
                                return true;
                              },
                              [&](std::string_view piece) {
                                // file is set here because the head callback returns true only
                                // after emplacing it, and the body callback runs only after that.
                                auto written = file->handle().write_all(piece);
                                if (!written) write_error = std::move(written).error();
                                return written.has_value();
                              }};
  const platform::HttpResult result = platform::http_send(request, &stream);
  // The reasons the callbacks recorded are checked before result, so the caller sees why its own
  // callback stopped the transfer.
  if (bad_status) return fail("Download failed with status " + *bad_status);
  if (write_error) return fail("Failed to write file: " + *write_error);
  if (!result) {
    // status_received tells a failure after the head, while reading the body, from one before any
    // answer came.
    if (result.error().status_received) return fail("Failed to read response body: " + result.error().message);
    return fail("Download request failed: " + result.error().message);
  }

  // The first free name; one taken meanwhile by another download or program
  // is passed over, and nothing is ever replaced.
  for (unsigned n = 0;; ++n) {
    const auto name = download_candidate(filename, n);
    if (!name) continue;
    auto linked = file->link_new(*name);
    if (!linked) return fail("Failed to write file: " + linked.error());
    if (*linked) return path_text(*dir / *name);
  }
}

}  // namespace tallowick
