#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "core/os_error.h"
#include "platform/posix/tree_walk.h"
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

Result<std::optional<FileHandle>> try_lock_folder(const std::filesystem::path& folder) {
  auto handle = open_folder(folder);
  if (!handle) return fail(std::move(handle).error());
  while (::flock(handle->fd(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<FileHandle>();
    if (errno != EINTR) return fail(last_os_error_text());
  }
  return std::optional<FileHandle>(std::move(*handle));
}

// A child's copy of the descriptor shares the open folder, and with it the
// lock, which the kernel keeps until the last copy is closed; an unlock
// through any copy ends it for all.
FolderWorkLock::~FolderWorkLock() {
  if (folder_.is_open()) (void)::flock(folder_.fd(), LOCK_UN);
}

Result<FolderWorkLock> lock_folder_for_work(const std::filesystem::path& folder) {
  auto handle = lock_folder(folder);
  if (!handle) return fail(std::move(handle).error());
  return FolderWorkLock(std::move(*handle));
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

namespace {

constexpr std::string_view kTempMark = ".new-";

// The pid in the name "<name>.new-<pid>-<n>" of the file that
// create_locked_file makes first; none for any other name.
std::optional<pid_t> locked_file_temp_maker(std::string_view name) {
  const std::size_t mark = name.rfind(kTempMark);
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  std::string_view rest = name.substr(mark + kTempMark.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view pid = rest.substr(0, dash);
  const std::string_view count = rest.substr(dash + 1);
  const auto all_digits = [](std::string_view text) {
    return !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!all_digits(pid) || !all_digits(count)) return std::nullopt;
  const unsigned long value = std::stoul(std::string(pid));
  if (value == 0 || value > 0x7fffffffUL) return std::nullopt;
  return static_cast<pid_t>(value);
}

}  // namespace

Result<std::optional<FileHandle>> create_locked_file(const std::filesystem::path& path) {
  if (holds_nul(path.native())) return fail(std::string(kPathHoldsNul));
  static std::atomic<unsigned> made{0};
  std::filesystem::path temp = path;
  temp += std::string(kTempMark) + std::to_string(::getpid()) + "-" + std::to_string(made++);
  FileHandle fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.is_open()) return fail(last_os_error_text());
  while (::flock(fd.fd(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) {
      const std::string error = last_os_error_text();
      (void)::unlink(temp.c_str());
      return fail(error);
    }
  }
  const int linked = ::link(temp.c_str(), path.c_str());
  const int link_error = errno;
  (void)::unlink(temp.c_str());
  if (linked == 0) return std::optional<FileHandle>(std::move(fd));
  if (link_error == EEXIST) return std::optional<FileHandle>();
  if (link_error != EPERM && link_error != ENOSYS && link_error != EOPNOTSUPP) return fail(os_error_text(link_error));
  // A file system without hard links (FAT): made in place and locked at
  // once.
  FileHandle made_here(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!made_here.is_open()) {
    if (errno == EEXIST) return std::optional<FileHandle>();
    return fail(last_os_error_text());
  }
  (void)::flock(made_here.fd(), LOCK_EX | LOCK_NB);
  return std::optional<FileHandle>(std::move(made_here));
}

namespace {

// The byte of a folder's locks that stands for `mark`.
struct flock mark_range(short type, unsigned mark) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(mark);
  range.l_len = 1;
  return range;
}

}  // namespace

// Shared locks of the open file, one byte each: they hold against other
// handles even in this process, end with the last descriptor of the handle,
// and a shared one never waits for another shared one.
Result<FileHandle> mark_folder(const std::filesystem::path& folder, unsigned mark) {
  auto handle = open_folder(folder);
  if (!handle) return handle;
  struct flock range = mark_range(F_RDLCK, mark);
  while (::fcntl(handle->fd(), F_OFD_SETLK, &range) != 0) {
    if (errno != EINTR) return fail(last_os_error_text());
  }
  return handle;
}

bool folder_marked(const FileHandle& folder, unsigned mark) { return file_marked(folder, mark); }

Result<void> mark_file(const FileHandle& file, unsigned mark) {
  struct flock range = mark_range(F_RDLCK, mark);
  while (::fcntl(file.fd(), F_OFD_SETLK, &range) != 0) {
    if (errno != EINTR) return fail(last_os_error_text());
  }
  return ok();
}

bool file_marked(const FileHandle& file, unsigned mark) {
  // Any shared lock stands in the way of an exclusive one.
  struct flock range = mark_range(F_WRLCK, mark);
  if (::fcntl(file.fd(), F_OFD_GETLK, &range) != 0) return false;
  return range.l_type != F_UNLCK;
}

std::size_t remove_left_locked_file_temps(const std::filesystem::path& folder) {
  auto opened = open_folder(folder);
  if (!opened) return 0;
  const auto names = posix::folder_names(opened->fd());
  if (!names) return 0;
  const std::time_t now = std::time(nullptr);
  std::size_t removed = 0;
  for (const std::string& name : *names) {
    const auto maker = locked_file_temp_maker(name);
    if (!maker) continue;
    FileHandle fd(::openat(opened->fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.is_open()) continue;
    struct stat st {};
    if (::fstat(fd.fd(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Its maker opens it before it locks it: a young file of a live maker
    // may be about to be locked.
    const bool maker_gone = *maker != ::getpid() && ::kill(*maker, 0) != 0 && errno == ESRCH;
    if (!maker_gone && now - st.st_mtime < 3600) continue;
    if (::flock(fd.fd(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat named {};
    if (::fstatat(opened->fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != st.st_dev ||
        named.st_ino != st.st_ino)
      continue;
    if (::unlinkat(opened->fd(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace tallowick::platform
