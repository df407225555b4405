/*
 * Opens a path for appending only when it resolves to a regular file or to nothing.
 */
#include "diagnostics/regular_file.h"

#include <cerrno>
#include <string>
#include <system_error>

#include "core/os_error.h"

namespace tallowick {

Result<platform::FileHandle> open_regular_for_append(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_type type = fs::status(path, ec).type();
  if (type == fs::file_type::directory) return fail(os_error_text(EISDIR));
  if (type != fs::file_type::regular && type != fs::file_type::not_found) {
    // none means status itself failed; its error code is reported.
    if (type == fs::file_type::none) return fail(os_error_text(ec));
    return fail(std::string(platform::kNotARegularFile));
  }
  return platform::open_for_append(path);
}

}  // namespace tallowick
