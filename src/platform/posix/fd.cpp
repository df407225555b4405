/*
 * Fd owns one raw descriptor, with -1 meaning none; moving transfers it and closing resets it. Its
 * read and write loops retry after EINTR and after short transfers until done, and system failures
 * become error text.
 */
#include "platform/fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"

namespace tallowick::platform {

// Closes its own descriptor before taking the other's, and leaves the other at -1 so it is not
// closed twice.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Returns close's own result, yet fd_ is reset even when close fails.
int Fd::close() {
  const int rc = fd_ >= 0 ? ::close(fd_) : 0;
  fd_ = -1;
  return rc;
}

// Stops at end of file, so a count below buffer.size() means the file ended; each pread reads at
// offset + done, so no bytes are repeated.
Result<std::size_t> Fd::read_at(std::span<char> buffer, std::uint64_t offset) const {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::pread(fd_, buffer.data() + done, buffer.size() - done,
                              static_cast<off_t>(offset + done));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Result<void> Fd::write_all_at(std::string_view bytes, std::uint64_t offset) const {
  while (!bytes.empty()) {
    // Positioned writes do not move the descriptor's own offset; `offset` advances by each partial
    // write.
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return ok();
}

Result<void> Fd::write_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

Result<Fd> open_for_reading(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(last_os_error_text());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(last_os_error_text());
  // An O_RDONLY open of a folder succeeds, so folders are caught here.
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  return fd;
}

}  // namespace tallowick::platform
