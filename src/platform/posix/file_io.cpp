#include "platform/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"
#include "platform/atomic_file.h"
#include "platform/fd.h"

namespace tallowick::platform {

bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool path_is_dir(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

namespace {

Result<std::string> read_fd(int fd) {
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return data;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<void> create_dir_all(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(os_error_text(ec));
  return ok();
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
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

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return fail(last_os_error_text());
  if (auto written = fd.write_all(bytes); !written) return written;
  if (fd.close() != 0) return fail(last_os_error_text());
  return ok();
}

Result<bool> create_new_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) {
    if (errno == EEXIST) return false;
    return fail(last_os_error_text());
  }
  auto written = fd.write_all(bytes);
  if (written && fd.close() != 0) written = fail(last_os_error_text());
  if (!written) {
    ::unlink(path.c_str());
    return fail(std::move(written).error());
  }
  return true;
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               unsigned mode) {
  auto file = AtomicFile::create(path, mode);
  if (!file) return fail(file.error());
  if (auto written = file->fd().write_all(bytes); !written) return written;
  return file->commit();
}

}  // namespace tallowick::platform
