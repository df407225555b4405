#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "core/os_error.h"

namespace tallowick::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempPrefix = ".tallowick-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kRandomDigits = 16;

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
  return std::string(kTempPrefix) + digits + std::string(kTempSuffix);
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

}  // namespace

bool is_temp_file_name(std::string_view name) {
  if (name.size() == kTempPrefix.size() + kRandomDigits + kTempSuffix.size() && name.starts_with(kTempPrefix) &&
      name.ends_with(kTempSuffix))
    return all_of(name.substr(kTempPrefix.size(), kRandomDigits), is_hex_digit);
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
  std::size_t removed = 0;
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!is_temp_file_name(it->path().filename().native())) continue;
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    const auto written = it->last_write_time(entry_ec);
    if (entry_ec || now - written < age) continue;
    if (fs::remove(it->path(), entry_ec)) ++removed;
  }
  return removed;
}

AtomicFile::AtomicFile(FileHandle folder, std::string target, std::string temp, FileHandle fd)
    : folder_(std::move(folder)), target_(std::move(target)), temp_(std::move(temp)), fd_(std::move(fd)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      target_(std::move(other.target_)),
      temp_(std::exchange(other.temp_, {})),
      fd_(std::move(other.fd_)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    folder_ = std::move(other.folder_);
    target_ = std::move(other.target_);
    temp_ = std::exchange(other.temp_, {});
    fd_ = std::move(other.fd_);
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  (void)fd_.close();
  if (!temp_.empty()) ::unlinkat(folder_.fd(), temp_.c_str(), 0);
  temp_.clear();
}

Result<AtomicFile> AtomicFile::create(const fs::path& target, unsigned mode) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  auto dir = open_folder(folder);
  if (!dir) return fail(std::move(dir).error());
  return create_in(*dir, target.filename().string(), mode);
}

Result<AtomicFile> AtomicFile::create_in(const FileHandle& folder, const std::string& name, unsigned mode) {
  auto dir = folder.try_clone();
  if (!dir) return fail(std::move(dir).error());
  // Neither a missing name nor a folder can be renamed over: said now,
  // before anything is written.
  if (name.empty()) return fail(os_error_text(ENOENT));
  struct stat existing {};
  if (::fstatat(dir->fd(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(existing.st_mode)) {
    return fail(os_error_text(EISDIR));
  }
  const bool keep_mode = ::fstatat(dir->fd(), name.c_str(), &existing, 0) == 0 && S_ISREG(existing.st_mode);

  for (int attempt = 0;; ++attempt) {
    std::string temp = random_temp_name();
    FileHandle fd(::openat(dir->fd(), temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd.is_open()) {
      if (errno == EEXIST && attempt < 8) continue;
      return fail(last_os_error_text());
    }
    AtomicFile file(std::move(*dir), name, std::move(temp), std::move(fd));
    if (keep_mode) {
      if (auto r = file.fd_.set_mode(existing.st_mode & 07777); !r) return fail(std::move(r).error());
    }
    return file;
  }
}

Result<void> AtomicFile::set_mode(unsigned mode) {
  if (::fchmod(fd_.fd(), mode) != 0) return fail(last_os_error_text());
  return ok();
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
  if (::renameat(folder_.fd(), temp_.c_str(), folder_.fd(), target_.c_str()) != 0) return abandon(errno);
  temp_.clear();
  // Make the rename itself durable; a failure here does not undo the write.
  if (sync == Sync::durable) ::fsync(folder_.fd());
  return ok();
}

}  // namespace tallowick::platform
