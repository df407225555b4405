/*
 * Reads and writes whole files with POSIX calls, turning OS errors into Result failures carrying
 * the error text. Fd closes its descriptor on every return path, and read_fd and write_all retry
 * on EINTR. write_file_atomic writes a uniquely named temporary next to the target, syncs it and
 * renames it over the target, so readers see either the old or the new content.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/os_error.h"

namespace tallowick {

bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload turns errors such as permission denied into false instead of throwing.
  return std::filesystem::exists(path, ec);
}

bool path_is_dir(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  // Sets fd_ to -1 so the destructor does not close it again; returns ::close's result so a caller
  // can check it.
  int close() {
    const int rc = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

Result<std::string> read_fd(int fd) {
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read of 0 bytes is end of file; the whole file is held in memory.
    if (n == 0) return data;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take fewer bytes than asked, so the rest goes out on the next pass.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // A missing file is an empty optional, not an error; other open failures still fail.
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(last_os_error_text());
  }
  auto data = read_fd(fd.get());
  if (!data) return fail(data.error());
  return std::optional<std::string>(std::move(*data));
}

Result<std::string> read_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(last_os_error_text());
  return read_fd(fd.get());
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               unsigned mode) {
  // The counter with the pid makes each temp name unique within and across processes, so O_EXCL
  // below does not collide with a concurrent writer.
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  const std::filesystem::path tmp =
      dir / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
             std::to_string(counter.fetch_add(1)));

  struct stat existing {};
  // An existing regular file's permission bits are copied to the replacement; otherwise the new
  // file keeps `mode` as reduced by the umask.
  const bool keep_mode = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);

  // O_EXCL with O_NOFOLLOW refuses an existing file or a symlink at the temp path.
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return fail(last_os_error_text());

  // Takes the errno value from the failing call, since close and unlink here may overwrite errno;
  // the partial temp file is removed.
  auto abandon = [&](int err) {
    fd.close();
    ::unlink(tmp.c_str());
    return fail(os_error_text(err));
  };
  if (keep_mode && ::fchmod(fd.get(), existing.st_mode & 07777) != 0) return abandon(errno);
  if (!write_all(fd.get(), bytes)) return abandon(errno);
  if (::fsync(fd.get()) != 0) return abandon(errno);
  // Close is checked because some file systems report write errors only on close.
  if (fd.close() != 0) return abandon(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(os_error_text(err));
  }
  // Make the rename itself durable; a failure here does not undo the write.
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
  return ok();
}

}  // namespace tallowick
