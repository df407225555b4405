/*
 * Wraps std::filesystem path queries in Result, using the error_code overloads so that failures
 * become error text rather than exceptions. The two canonicalising calls refuse paths holding a
 * NUL before touching the filesystem. written_through resolves a symlink to its target, so that
 * callers write through the link.
 */
#include "platform/paths.h"

#include <system_error>

#include "core/os_error.h"
#include "platform/system_text.h"

namespace tallowick::platform {

namespace fs = std::filesystem;

namespace {

Result<fs::path> answer(fs::path path, const std::error_code& ec) {
  if (ec) return fail(os_error_text(ec));
  return path;
}

}  // namespace

Result<fs::path> current_dir() {
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  return answer(std::move(here), ec);
}

Result<fs::path> absolute_path(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  return answer(std::move(absolute), ec);
}

Result<fs::path> canonical_path(const fs::path& path) {
  // As a C string, a NUL would cut the path short.
  if (holds_nul(path.native())) return fail(std::string(kPathHoldsNul));
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  return answer(std::move(real), ec);
}

Result<fs::path> weakly_canonical_path(const fs::path& path) {
  if (holds_nul(path.native())) return fail(std::string(kPathHoldsNul));
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  return answer(std::move(real), ec);
}

fs::path written_through(const fs::path& path) {
  std::error_code ec;
  // A failed symlink test counts as no link.
  if (!fs::is_symlink(path, ec)) return path;
  auto real = canonical_path(path);
  // A link that cannot be resolved, such as a dangling one, yields the link's own path.
  return real ? *real : path;
}

}  // namespace tallowick::platform
