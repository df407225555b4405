/*
 * Path-level file helpers: existence checks, removal, renaming, reads, plain writes, exclusive
 * creation and atomic replacement. Each refuses a path holding a NUL. Reads go through
 * open_for_reading, so anything but a regular file fails. The "if exists" reader returns an empty
 * optional only when nothing is there. write_new_file removes a file it could not finish writing.
 * The atomic writers fill an AtomicFile and then commit it.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include "core/os_error.h"
#include "platform/atomic_file.h"
#include "platform/file_handle.h"
#include "platform/system_text.h"

namespace tallowick::platform {

bool path_exists(const std::filesystem::path& path) {
  // The std::filesystem checks follow links, and any error reads as false.
  if (holds_nul(path.native())) return false;
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool path_is_dir(const std::filesystem::path& path) {
  if (holds_nul(path.native())) return false;
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool path_is_file(const std::filesystem::path& path) {
  if (holds_nul(path.native())) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

bool entry_exists(const std::filesystem::path& path) {
  if (holds_nul(path.native())) return false;
  // lstat does not follow, so a dangling link exists here though path_exists says no.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Result<bool> remove_entry(const std::filesystem::path& path) {
  if (holds_nul(path.native())) return fail(std::string(kPathHoldsNul));
  // remove deletes a file or an empty folder; false means nothing was there.
  if (::remove(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(last_os_error_text());
}

Result<void> rename_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (holds_nul(from.native()) || holds_nul(to.native())) return fail(std::string(kPathHoldsNul));
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error_text());
  return ok();
}

namespace {

// Nothing at `path`, or a folder on the way to it is missing; a link counts by
// its target.
bool is_missing(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

void withhold_write_from_others() {
  // Reading the umask requires setting it, so a second call restores the old mask with S_IWOTH
  // added.
  const mode_t mask = ::umask(S_IWOTH);
  ::umask(mask | S_IWOTH);
}

Result<void> create_dir_all(const std::filesystem::path& dir) {
  if (holds_nul(dir.native())) return fail(std::string(kPathHoldsNul));
  std::error_code ec;
  // A folder that already exists is not an error.
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(os_error_text(ec));
  return ok();
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  auto file = open_for_reading(path);
  if (!file) {
    // Only ENOENT counts as absent, including a dangling link; a refused or non-regular file stays
    // an error.
    if (is_missing(path)) return std::optional<std::string>();
    return fail(std::move(file).error());
  }
  auto data = file->read_to_end();
  if (!data) return fail(std::move(data).error());
  return std::optional<std::string>(std::move(*data));
}

Result<std::string> read_file(const std::filesystem::path& path) {
  auto file = open_for_reading(path);
  if (!file) return fail(std::move(file).error());
  return file->read_to_end();
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  auto file = open_for_writing(path, mode);
  if (!file) return fail(std::move(file).error());
  if (auto written = file->write_all(bytes); !written) return written;
  // close's own failure is reported, since data not yet written may only fail there.
  return file->close();
}

namespace {

// Writes the new file that `created` holds, if any; a failed write removes it
// again through `remove`.
Result<bool> fill_new_file(Result<std::optional<FileHandle>> created, std::string_view bytes,
                           const std::function<void()>& remove) {
  if (!created) return fail(std::move(created).error());
  // The name was already taken and nothing was written.
  if (!*created) return false;
  auto written = (*created)->write_all(bytes);
  // A failed close also removes the file.
  if (written) written = (*created)->close();
  if (!written) {
    remove();
    return fail(std::move(written).error());
  }
  return true;
}

}  // namespace

Result<bool> write_new_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  return fill_new_file(create_new_file(path, mode), bytes, [&] { ::unlink(path.c_str()); });
}

Result<bool> write_new_file(const FileHandle& folder, const std::string& name, std::string_view bytes,
                            unsigned mode) {
  return fill_new_file(create_new_file(folder, name, mode), bytes,
                       [&] { ::unlinkat(folder.fd(), name.c_str(), 0); });
}

namespace {

Result<void> fill_and_commit(Result<AtomicFile> file, std::string_view bytes) {
  if (!file) return fail(file.error());
  if (auto written = file->handle().write_all(bytes); !written) return written;
  return file->commit();
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                               AtomicFile::Replaces replaces) {
  return fill_and_commit(AtomicFile::create(path, mode, replaces), bytes);
}

Result<void> replace_regular_file(const FileHandle& folder, const std::string& name, std::string_view bytes,
                                  unsigned mode) {
  struct stat existing {};
  // An existing folder or non-regular entry, links included, is refused before anything is
  // written; a missing name is fine.
  if (::fstatat(folder.fd(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(existing.st_mode)) return fail(os_error_text(EISDIR));
    if (!S_ISREG(existing.st_mode)) return fail(std::string(kNotARegularFile));
  } else if (errno != ENOENT) {
    return fail(last_os_error_text());
  }
  return fill_and_commit(AtomicFile::create_in(folder, name, mode), bytes);
}

}  // namespace tallowick::platform
