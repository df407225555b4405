#include "platform/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "core/os_error.h"
#include "platform/posix/tree_walk.h"
#include "platform/system_text.h"

namespace tallowick::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempPrefix = ".tallowick-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kRandomDigits = 16;

// ".tallowick-<pid>-<16 hex digits>.tmp": the writer's pid tells a later
// clean-up whether the writer is still there.
std::string random_temp_name() {
  std::uint64_t random = 0;
  // getrandom never fails for 8 bytes once the pool is ready; the clock and
  // the address keep two names apart even if it did.
  if (::getrandom(&random, sizeof random, 0) != sizeof random) {
    random = static_cast<std::uint64_t>(std::time(nullptr)) ^ reinterpret_cast<std::uintptr_t>(&random) ^
             (static_cast<std::uint64_t>(::getpid()) << 32);
  }
  char digits[kRandomDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random));
  return std::string(kTempPrefix) + std::to_string(::getpid()) + "-" + digits + std::string(kTempSuffix);
}

bool all_of(std::string_view text, bool (*test)(char)) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!test(c)) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// The part of a temporary name between ".tallowick-" and ".tmp": 16 hex
// digits, after "<pid>-" in the names of this version; none for other names.
std::optional<std::string_view> temp_name_middle(std::string_view name) {
  if (name.size() < kTempPrefix.size() + kRandomDigits + kTempSuffix.size() || !name.starts_with(kTempPrefix) ||
      !name.ends_with(kTempSuffix))
    return std::nullopt;
  return name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
}

// The pid of the process that made a temporary file, where its name says it
// ("<pid>-" before the random digits).
std::optional<pid_t> temp_file_writer(std::string_view name) {
  const auto middle = temp_name_middle(name);
  if (!middle || middle->size() <= kRandomDigits + 1 || (*middle)[middle->size() - kRandomDigits - 1] != '-')
    return std::nullopt;
  const std::string_view pid = middle->substr(0, middle->size() - kRandomDigits - 1);
  pid_t value = 0;
  const auto [end, error] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
  if (error != std::errc() || end != pid.data() + pid.size() || value <= 0) return std::nullopt;
  return value;
}

// Whether the process that made the temporary file `name` has ended, so
// that nothing will ever put the file in place.
bool temp_file_writer_gone(std::string_view name) {
  const auto pid = temp_file_writer(name);
  return pid && *pid != ::getpid() && ::kill(*pid, 0) != 0 && errno == ESRCH;
}

// An unnamed file is given its name through /proc/self/fd, which needs no
// privilege (linkat with AT_EMPTY_PATH would need CAP_DAC_READ_SEARCH).
std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool unnamed_files_can_be_named() {
  static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
  return proc;
}

// An unnamed file in the folder; none where the file system (or the kernel)
// has no such files.
Result<std::optional<FileHandle>> open_unnamed(int folder, unsigned mode) {
  if (!unnamed_files_can_be_named()) return std::optional<FileHandle>();
  FileHandle fd(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
  if (fd.is_open()) return std::optional<FileHandle>(std::move(fd));
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::optional<FileHandle>();
  return fail(last_os_error_text());
}

std::size_t remove_stale_temp_files_in(int folder, std::chrono::seconds age) {
  const auto names = posix::folder_names(folder);
  if (!names) return 0;
  const std::time_t now = std::time(nullptr);
  std::size_t removed = 0;
  for (const std::string& name : *names) {
    if (!is_temp_file_name(name)) continue;
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - st.st_mtime < age.count() && !temp_file_writer_gone(name)) continue;
    if (::unlinkat(folder, name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

// Whether a new file may take the place of the entry `name` of `folder` for a
// user: nothing is there (or a link to nothing), or a regular file is (a
// link to one included).
Result<void> replaceable_by_a_file(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, 0) != 0) {
    if (errno == ENOENT) return ok();
    return fail(last_os_error_text());
  }
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotARegularFile));
  return ok();
}

}  // namespace

bool is_temp_file_name(std::string_view name) {
  if (const auto middle = temp_name_middle(name)) {
    // "<16 hex>" (older versions) or "<pid>-<16 hex>"
    const std::string_view random = middle->substr(middle->size() - kRandomDigits);
    return all_of(random, is_hex_digit) && (middle->size() == kRandomDigits || temp_file_writer(name).has_value());
  }
  // ".<target>.tmp-<pid>-<n>"
  if (!name.starts_with('.')) return false;
  const auto mark = name.rfind(".tmp-");
  if (mark == std::string_view::npos || mark < 2) return false;
  const std::string_view numbers = name.substr(mark + 5);
  const auto dash = numbers.find('-');
  return dash != std::string_view::npos && all_of(numbers.substr(0, dash), is_digit) &&
         all_of(numbers.substr(dash + 1), is_digit);
}

std::size_t remove_stale_temp_files(const fs::path& folder, std::chrono::seconds age) {
  auto dir = open_folder(folder);
  return dir ? remove_stale_temp_files_in(dir->fd(), age) : 0;
}

std::size_t remove_stale_temp_files(const FileHandle& folder, std::chrono::seconds age) {
  return remove_stale_temp_files_in(folder.fd(), age);
}

AtomicFile::AtomicFile(FileHandle folder, std::string target, std::string temp, FileHandle fd)
    : folder_(std::move(folder)), target_(std::move(target)), temp_(std::move(temp)), fd_(std::move(fd)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      target_(std::move(other.target_)),
      temp_(std::exchange(other.temp_, {})),
      fd_(std::move(other.fd_)),
      replaces_(other.replaces_) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    folder_ = std::move(other.folder_);
    target_ = std::move(other.target_);
    temp_ = std::exchange(other.temp_, {});
    fd_ = std::move(other.fd_);
    replaces_ = other.replaces_;
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  (void)fd_.close();
  if (!temp_.empty()) ::unlinkat(folder_.fd(), temp_.c_str(), 0);
  temp_.clear();
}

Result<AtomicFile> AtomicFile::create(const fs::path& target, unsigned mode, Replaces replaces) {
  if (holds_nul(target.native())) return fail(std::string(kPathHoldsNul));
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  auto dir = open_folder(folder);
  if (!dir) return fail(std::move(dir).error());
  return create_in(*dir, target.filename().string(), mode, replaces);
}

Result<AtomicFile> AtomicFile::create_in(const FileHandle& folder, const std::string& name, unsigned mode,
                                         Replaces replaces) {
  if (holds_nul(name)) return fail(std::string(kPathHoldsNul));
  auto dir = folder.try_clone();
  if (!dir) return fail(std::move(dir).error());
  // Neither a missing name nor a folder can be renamed over: said now,
  // before anything is written.
  if (name.empty()) return fail(os_error_text(ENOENT));
  struct stat existing {};
  if (::fstatat(dir->fd(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(existing.st_mode)) {
    return fail(os_error_text(EISDIR));
  }
  if (replaces == Replaces::regular_file) {
    if (auto r = replaceable_by_a_file(dir->fd(), name); !r) return fail(std::move(r).error());
  }
  const bool keep_mode = ::fstatat(dir->fd(), name.c_str(), &existing, 0) == 0 && S_ISREG(existing.st_mode);
  auto file = create_pending(std::move(*dir), name, mode);
  if (!file) return file;
  file->replaces_ = replaces;
  if (keep_mode) {
    if (auto r = file->fd_.set_mode(existing.st_mode & 07777); !r) return fail(std::move(r).error());
  }
  return file;
}

Result<AtomicFile> AtomicFile::create_new_in(const FileHandle& folder, unsigned mode) {
  auto dir = folder.try_clone();
  if (!dir) return fail(std::move(dir).error());
  return create_pending(std::move(*dir), "", mode);
}

Result<AtomicFile> AtomicFile::create_pending(FileHandle folder, std::string target, unsigned mode) {
  auto unnamed = open_unnamed(folder.fd(), mode);
  if (!unnamed) return fail(std::move(unnamed).error());
  if (*unnamed) return AtomicFile(std::move(folder), std::move(target), "", std::move(**unnamed));

  // Without unnamed files a kill leaves the hidden name behind: what earlier
  // runs left here goes first.
  (void)remove_stale_temp_files_in(folder.fd(), kStaleTempFileAge);
  for (int attempt = 0;; ++attempt) {
    std::string temp = random_temp_name();
    FileHandle fd(::openat(folder.fd(), temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd.is_open()) {
      if (errno == EEXIST && attempt < 8) continue;
      return fail(last_os_error_text());
    }
    return AtomicFile(std::move(folder), std::move(target), std::move(temp), std::move(fd));
  }
}

Result<void> AtomicFile::set_mode(unsigned mode, ModeChange change) { return fd_.set_mode(mode, change); }

Result<void> AtomicFile::flush(Sync sync) {
  if (sync == Sync::durable && ::fsync(fd_.fd()) != 0) return fail(last_os_error_text());
  return ok();
}

Result<void> AtomicFile::commit(Sync sync) {
  auto abandon = [&](int err) {
    discard();
    return fail(os_error_text(err));
  };
  if (target_.empty()) return abandon(EINVAL);
  if (auto flushed = flush(sync); !flushed) {
    discard();
    return flushed;
  }
  if (temp_.empty()) {
    // An unnamed file cannot be renamed over the target: it is named first.
    for (int attempt = 0;; ++attempt) {
      std::string temp = random_temp_name();
      if (::linkat(AT_FDCWD, fd_path(fd_.fd()).c_str(), folder_.fd(), temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temp_ = std::move(temp);
        break;
      }
      if (errno != EEXIST || attempt >= 8) return abandon(errno);
    }
  }
  if (auto closed = fd_.close(); !closed) {
    discard();
    return closed;
  }
  // Whatever took the target's place while the file was written stays.
  if (replaces_ == Replaces::regular_file) {
    if (auto r = replaceable_by_a_file(folder_.fd(), target_); !r) {
      discard();
      return r;
    }
  }
  if (::renameat(folder_.fd(), temp_.c_str(), folder_.fd(), target_.c_str()) != 0) return abandon(errno);
  temp_.clear();
  // Make the rename itself durable; a failure here does not undo the write.
  if (sync == Sync::durable) ::fsync(folder_.fd());
  return ok();
}

Result<bool> AtomicFile::link_new(const std::string& name, Sync sync) {
  if (holds_nul(name)) {
    discard();
    return fail(std::string(kPathHoldsNul));
  }
  auto abandon = [&](int err) {
    discard();
    return fail(os_error_text(err));
  };
  if (!fd_.is_open()) return abandon(EBADF);
  if (auto flushed = flush(sync); !flushed) {
    discard();
    return fail(std::move(flushed).error());
  }
  int rc = 0;
  if (temp_.empty()) {
    rc = ::linkat(AT_FDCWD, fd_path(fd_.fd()).c_str(), folder_.fd(), name.c_str(), AT_SYMLINK_FOLLOW);
  } else {
    rc = ::renameat2(folder_.fd(), temp_.c_str(), folder_.fd(), name.c_str(), RENAME_NOREPLACE);
    // A file system that cannot rename without replacing: a second link,
    // which is never made over an existing name either.
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      rc = ::linkat(folder_.fd(), temp_.c_str(), folder_.fd(), name.c_str(), 0);
      if (rc == 0) ::unlinkat(folder_.fd(), temp_.c_str(), 0);
    }
  }
  if (rc != 0) {
    if (errno == EEXIST) return false;
    return abandon(errno);
  }
  temp_.clear();
  (void)fd_.close();
  if (sync == Sync::durable) ::fsync(folder_.fd());
  return true;
}

}  // namespace tallowick::platform
