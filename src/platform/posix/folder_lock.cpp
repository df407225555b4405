#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/os_error.h"
#include "platform/system_text.h"

namespace tallowick::platform {

// flock on the folder itself: no lock file is left in the folder, and the
// lock ends with the process however it ends.
Result<FileHandle> lock_folder(const std::filesystem::path& folder) {
  auto handle = open_folder(folder);
  if (!handle) return handle;
  while (::flock(handle->fd(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(last_os_error_text());
  }
  return handle;
}

Result<std::optional<FileHandle>> try_lock_file(const std::filesystem::path& path) {
  if (holds_nul(path.native())) return fail(std::string(kPathHoldsNul));
  // A holder may remove the file before it lets go: the lock then stands on
  // a file without that name, and the file under the name is locked afresh.
  for (int attempt = 0; attempt < 8; ++attempt) {
    FileHandle fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!fd.is_open()) return fail(last_os_error_text());
    struct stat opened {};
    if (::fstat(fd.fd(), &opened) != 0) return fail(last_os_error_text());
    if (!S_ISREG(opened.st_mode)) return fail(std::string(kNotARegularFile));
    if (::flock(fd.fd(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return std::optional<FileHandle>();
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
      return std::optional<FileHandle>(std::move(fd));
  }
  return std::optional<FileHandle>();
}

}  // namespace tallowick::platform
