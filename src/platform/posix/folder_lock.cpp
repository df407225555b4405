#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "core/os_error.h"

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

}  // namespace tallowick::platform
