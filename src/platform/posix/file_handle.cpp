#include "platform/file_handle.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"

namespace tallowick::platform {

Result<FileHandle> FileHandle::try_clone() const {
  const int copy = ::fcntl(fd(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail(last_os_error_text());
  return FileHandle(copy);
}

Result<std::size_t> FileHandle::read_some(char* buffer, std::size_t size) const {
  for (;;) {
    const ssize_t n = ::read(fd(), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(last_os_error_text());
  }
}

Result<bool> FileHandle::wait_readable(std::chrono::milliseconds timeout) const {
  pollfd p{fd(), POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (n >= 0) return n > 0;
    if (errno != EINTR) return fail(last_os_error_text());
  }
}

Result<void> FileHandle::write_all(std::string_view bytes) const { return fd_.write_all(bytes); }

Result<std::uint64_t> FileHandle::size() const {
  struct stat info {};
  if (::fstat(fd(), &info) != 0) return fail(last_os_error_text());
  return static_cast<std::uint64_t>(info.st_size);
}

Result<void> FileHandle::seek(std::uint64_t offset) const {
  if (::lseek(fd(), static_cast<off_t>(offset), SEEK_SET) < 0) return fail(last_os_error_text());
  return ok();
}

Result<FileHandle> open_for_append(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(last_os_error_text());
  return FileHandle(fd);
}

Result<FileHandle> open_for_read(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  return FileHandle(fd);
}

Result<FileHandle> create_new_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail(last_os_error_text());
  return FileHandle(fd);
}

}  // namespace tallowick::platform
