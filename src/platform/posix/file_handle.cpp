/*
 * FileHandle owns a descriptor and wraps reads, writes, polling, stat, seek, truncate and mode
 * changes; each call retries after EINTR where that is safe and turns failures into the system's
 * error text. The free functions open only regular files. They open without blocking, check the
 * kind with fstat and then clear O_NONBLOCK. The folder-relative variants add O_NOFOLLOW so the
 * final name cannot be a link. The create_new functions use O_EXCL and report an existing name as
 * an empty optional.
 */
#include "platform/file_handle.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/os_error.h"
#include "platform/system_text.h"

namespace tallowick::platform {

// A failure to close the old descriptor is dropped, since assignment cannot report it.
FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    (void)close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Result<void> FileHandle::close() {
  if (fd_ < 0) return ok();
  // Linux releases the descriptor even when close reports EINTR: never retry.
  const int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0) return fail(last_os_error_text());
  return ok();
}

Result<FileHandle> FileHandle::try_clone() const {
  // The copy shares the open file's offset and status flags and is itself close-on-exec.
  const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail(last_os_error_text());
  return FileHandle(copy);
}

// One read, so fewer bytes than asked may come back; 0 means end of file.
Result<std::size_t> FileHandle::read_some(char* buffer, std::size_t size) const {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(last_os_error_text());
  }
}

// Reads until end of file or until `piece` returns false, reusing `buffer` for every piece.
Result<void> FileHandle::read_each(std::span<char> buffer,
                                   const std::function<bool(std::string_view piece)>& piece) const {
  for (;;) {
    auto n = read_some(buffer.data(), buffer.size());
    if (!n) return fail(std::move(n).error());
    if (*n == 0 || !piece(std::string_view(buffer.data(), *n))) return ok();
  }
}

Result<std::string> FileHandle::read_to_end(std::uint64_t limit) const {
  std::string data;
  char buffer[65536];
  // Asks for no more than `limit` per read; a limit of 0 returns an empty string without reading.
  const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(limit, sizeof buffer));
  if (step == 0) return data;
  auto read = read_each(std::span<char>(buffer, step), [&](std::string_view piece) {
    // Keeps only what fits: with limit 100 and 90 held, a 4096-byte piece adds 10 and reading
    // stops.
    piece = piece.substr(0, static_cast<std::size_t>(limit - data.size()));
    data += piece;
    return data.size() < limit;
  });
  if (!read) return fail(std::move(read).error());
  return data;
}

// Fills the buffer from `offset` until full or at end of file; a short count means the file ended.
Result<std::size_t> FileHandle::read_at(std::span<char> buffer, std::uint64_t offset) const {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n =
        ::pread(fd_, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Result<bool> FileHandle::wait_readable(std::chrono::milliseconds timeout) const {
  pollfd p{fd_, POLLIN, 0};
  for (;;) {
    // A negative timeout waits with no limit. The count is also nonzero when poll reports an error
    // or hang-up, so those read as readable.
    const int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (n >= 0) return n > 0;
    if (errno != EINTR) return fail(last_os_error_text());
  }
}

Result<void> FileHandle::write_all(std::string_view bytes) const {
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

Result<void> FileHandle::write_all_at(std::string_view bytes, std::uint64_t offset) const {
  while (!bytes.empty()) {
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

Result<std::uint64_t> FileHandle::size() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return fail(last_os_error_text());
  // Measures the open file itself, so the size is current even after a rename.
  return static_cast<std::uint64_t>(info.st_size);
}

Result<void> FileHandle::seek(std::uint64_t offset) const {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(last_os_error_text());
  return ok();
}

Result<void> FileHandle::truncate(std::uint64_t length) const {
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return fail(last_os_error_text());
  return ok();
}

// where_kept accepts a change the file system cannot store. That covers ENOSYS or EOPNOTSUPP from
// fchmod, or EPERM when the caller already owns the file, as owners may normally change modes.
Result<void> FileHandle::set_mode(unsigned mode, ModeChange change) const {
  if (::fchmod(fd_, static_cast<mode_t>(mode)) == 0) return ok();
  const int err = errno;
  if (change == ModeChange::where_kept) {
    // Refused to its owner, the change is refused by the file system itself.
    struct stat info {};
    if (err == ENOSYS || err == EOPNOTSUPP) return ok();
    if (err == EPERM && ::fstat(fd_, &info) == 0 && info.st_uid == ::geteuid()) return ok();
  }
  return fail(os_error_text(err));
}

namespace {

// Opens without blocking, refuses what is not a regular file, then makes the
// handle blocking as its users expect. Opening a FIFO would wait for a
// writer (or a reader), and a device may wait for its hardware.
Result<FileHandle> open_regular_at(int folder, const std::string& name, int flags, unsigned mode) {
  // A C path would end at the first NUL and name a different file.
  if (holds_nul(name)) return fail(std::string(kPathHoldsNul));
  FileHandle file(::openat(folder, name.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode));
  // A socket, or a FIFO or device that cannot be opened so; with O_NOFOLLOW,
  // a link.
  if (!file.is_open() && (errno == ENXIO || (errno == ELOOP && (flags & O_NOFOLLOW) != 0))) {
    return fail(std::string(kNotARegularFile));
  }
  if (!file.is_open()) return fail(last_os_error_text());
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return fail(last_os_error_text());
  // An O_RDONLY openat of a folder succeeds, so folders are caught here with EISDIR.
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotARegularFile));
  // The status flags asked for, without O_NONBLOCK: F_SETFL takes only those
  // (O_APPEND here) of `flags`.
  if (::fcntl(file.fd(), F_SETFL, flags) != 0) return fail(last_os_error_text());
  return file;
}

Result<std::optional<FileHandle>> create_new_at(int folder, const std::string& name, unsigned mode) {
  if (holds_nul(name)) return fail(std::string(kPathHoldsNul));
  // With O_EXCL an existing link is not followed either, so a link at the name counts as taken.
  FileHandle file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file.is_open()) {
    // An existing name is a normal outcome, not an error.
    if (errno == EEXIST) return std::optional<FileHandle>();
    return fail(last_os_error_text());
  }
  return std::optional<FileHandle>(std::move(file));
}

}  // namespace

Result<FileHandle> open_folder(const std::filesystem::path& path) {
  if (holds_nul(path.native())) return fail(std::string(kPathHoldsNul));
  // No O_NOFOLLOW, so `path` may itself be a link to a folder.
  FileHandle folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.is_open()) return fail(last_os_error_text());
  return folder;
}

Result<FileHandle> open_for_reading(const std::filesystem::path& path) {
  // Follows a link named by `path`.
  return open_regular_at(AT_FDCWD, path.native(), O_RDONLY, 0);
}

Result<FileHandle> open_for_reading(const FileHandle& folder, const std::string& name) {
  // O_NOFOLLOW refuses a link as `name`, reported as not a regular file.
  return open_regular_at(folder.fd(), name, O_RDONLY | O_NOFOLLOW, 0);
}

namespace {

Result<FileHandle> open_for_writing_at(int folder, const std::string& name, int flags, unsigned mode) {
  auto file = open_regular_at(folder, name, O_WRONLY | O_CREAT | flags, mode);
  if (!file) return file;
  // Empties the file only after open_regular_at has confirmed a regular file.
  if (auto emptied = file->truncate(0); !emptied) return fail(std::move(emptied).error());
  return file;
}

}  // namespace

// Follows a link at `path`; the folder variant refuses one.
Result<FileHandle> open_for_writing(const std::filesystem::path& path, unsigned mode) {
  return open_for_writing_at(AT_FDCWD, path.native(), 0, mode);
}

Result<FileHandle> open_for_writing(const FileHandle& folder, const std::string& name, unsigned mode) {
  return open_for_writing_at(folder.fd(), name, O_NOFOLLOW, mode);
}

Result<FileHandle> open_for_append(const std::filesystem::path& path) {
  // Created with 0644 less the umask; a link at the final name is refused.
  return open_regular_at(AT_FDCWD, path.native(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0644);
}

Result<FileHandle> open_for_append(const FileHandle& folder, const std::string& name) {
  return open_regular_at(folder.fd(), name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0644);
}


Result<std::optional<FileHandle>> create_new_file(const std::filesystem::path& path, unsigned mode) {
  return create_new_at(AT_FDCWD, path.native(), mode);
}

Result<std::optional<FileHandle>> create_new_file(const FileHandle& folder, const std::string& name, unsigned mode) {
  return create_new_at(folder.fd(), name, mode);
}

}  // namespace tallowick::platform
