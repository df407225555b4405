#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "core/os_error.h"

namespace tallowick::platform {
namespace {

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path target, std::filesystem::path temp, FileHandle fd)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(std::move(fd)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::exchange(other.temp_, {})), fd_(std::move(other.fd_)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temp_ = std::exchange(other.temp_, {});
    fd_ = std::move(other.fd_);
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  (void)fd_.close();
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

Result<AtomicFile> AtomicFile::create(const std::filesystem::path& target, unsigned mode) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path temp =
      folder_of(target) / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter.fetch_add(1)));

  struct stat existing {};
  const bool keep_mode = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);

  FileHandle fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd.is_open()) return fail(last_os_error_text());
  AtomicFile file(target, temp, std::move(fd));
  if (keep_mode && ::fchmod(file.fd_.fd(), existing.st_mode & 07777) != 0) return fail(last_os_error_text());
  return file;
}

Result<void> AtomicFile::commit(Sync sync) {
  auto abandon = [&](int err) {
    discard();
    return fail(os_error_text(err));
  };
  if (sync == Sync::durable && ::fsync(fd_.fd()) != 0) return abandon(errno);
  if (auto closed = fd_.close(); !closed) {
    discard();
    return closed;
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return abandon(errno);
  temp_.clear();
  if (sync == Sync::durable) {
    // Make the rename itself durable; a failure here does not undo the write.
    FileHandle dir(::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.is_open()) ::fsync(dir.fd());
  }
  return ok();
}

}  // namespace tallowick::platform
