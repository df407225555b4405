#include "platform/file_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "core/os_error.h"
#include "core/text.h"
#include "platform/file_handle.h"
#include "platform/file_io.h"
#include "platform/posix/tree_walk.h"

namespace tallowick::platform {
namespace {

namespace fs = std::filesystem;
using posix::FollowLinks;
using posix::Step;
using posix::WalkEntry;

class Lister : public posix::WalkVisitor {
 public:
  Lister(std::size_t tops, const EnterFolder& enter) : lists_(tops), enter_(enter) {}

  Step visit(const WalkEntry& e) override {
    if (e.depth == 0) return Step::enter;
    auto& list = lists_[e.top];
    list.push_back({e.path, e.info});
    if (e.info.kind != FileKind::directory) return Step::skip;
    return !enter_ || enter_(e.top, list.back()) ? Step::enter : Step::skip;
  }

  std::vector<std::vector<TreeEntry>> take() { return std::move(lists_); }

 private:
  std::vector<std::vector<TreeEntry>> lists_;
  const EnterFolder& enter_;
};

// A file or link at `to` gives way to the entry copied there; a folder stays
// (and the copy reports it in the way).
int clear_place(const fs::path& to) {
  struct stat st {};
  if (::lstat(to.c_str(), &st) != 0) return 0;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  return ::unlink(to.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

int copy_link(int folder, const char* name, const fs::path& to) {
  std::string points_to(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(folder, name, points_to.data(), points_to.size());
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) < points_to.size()) {
      points_to.resize(static_cast<std::size_t>(n));
      break;
    }
    points_to.resize(points_to.size() * 2);
  }
  if (const int err = clear_place(to); err != 0) return err;
  return ::symlink(points_to.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The bytes of `in` after `out`'s; the kernel copies them itself where it
// can (a clone on file systems that share blocks).
int copy_bytes(int in, int out) {
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
    break;
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
  }
}

// The copy keeps the entry's permission bits where the target's file system
// keeps any: a FAT stick gives every file those of its mount.
Result<void> copy_regular_file(int folder, const char* name, const fs::path& to, unsigned mode) {
  // Without blocking: the entry may have become a FIFO since it was looked at.
  FileHandle in(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in.is_open()) return fail(last_os_error_text());
  struct stat st {};
  if (::fstat(in.fd(), &st) != 0) return fail(last_os_error_text());
  if (!S_ISREG(st.st_mode)) return fail(os_error_text(EINVAL));
  if (const int err = clear_place(to); err != 0) return fail(os_error_text(err));
  FileHandle out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out.is_open()) return fail(last_os_error_text());
  Result<void> copied = ok();
  if (const int err = copy_bytes(in.fd(), out.fd()); err != 0) copied = fail(os_error_text(err));
  if (copied) copied = out.set_mode(mode, ModeChange::where_kept);
  if (copied) copied = out.close();
  if (!copied) ::unlink(to.c_str());
  return copied;
}

// What an entry is told whose name, in a folder the copy made, is held by
// another entry copied there before it.
constexpr std::string_view kNameTaken =
    "its name is taken there by another entry of the copy (the file system there takes the two names for one, "
    "as FAT takes names that differ only in case)";

bool entry_there(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

class Copier : public posix::WalkVisitor {
 public:
  Copier(fs::path source, fs::path target, std::optional<FileInfo> target_info, bool target_made)
      : source_(std::move(source)), target_info_(target_info), targets_{{std::move(target), target_made}} {}

  Step visit(const WalkEntry& e) override {
    if (e.depth == 0) {
      if (e.info.kind == FileKind::directory) return Step::enter;
      return stop_with("read dir " + path_text(source_) + ": " + os_error_text(ENOTDIR));
    }
    const auto& [into, made] = targets_[e.depth - 1];
    const fs::path to = into / e.name;
    // What is already in a folder that the copy made came in under another
    // name that the file system there takes for this one: neither entry
    // takes the other's place.
    if (made && entry_there(to)) {
      failures_.push_back({e.path, to, std::string(kNameTaken)});
      return Step::skip;
    }
    if (e.info.kind == FileKind::directory) {
      if (target_info_ && e.info.device == target_info_->device && e.info.inode == target_info_->inode) {
        return Step::skip;
      }
      const bool makes = made || !entry_there(to);
      if (auto r = create_dir_all(to); !r) return stop_with("create dir " + path_text(to) + ": " + r.error());
      targets_.resize(e.depth);
      targets_.push_back({to, makes});
      return Step::enter;
    }
    Result<void> copied = ok();
    if (e.info.kind == FileKind::symlink) {
      if (const int err = copy_link(e.parent, e.name, to); err != 0) copied = fail(os_error_text(err));
    } else if (e.info.kind == FileKind::regular) {
      copied = copy_regular_file(e.parent, e.name, to, e.info.mode);
    } else {
      copied = fail("a FIFO, socket or device is not copied");
    }
    if (!copied) failures_.push_back({e.path, to, std::move(copied).error()});
    return Step::skip;
  }

  Step unreadable(const fs::path& folder, const std::string& error) override {
    return stop_with("read dir " + path_text(folder) + ": " + error);
  }

  Result<std::vector<CopyFailure>> result() && {
    if (error_) return fail(std::move(*error_));
    return std::move(failures_);
  }

 private:
  Step stop_with(std::string error) {
    error_ = std::move(error);
    return Step::stop;
  }

  fs::path source_;
  std::optional<FileInfo> target_info_;
  // By depth: where the folders being walked are copied, and whether the
  // copy made that folder.
  std::vector<std::pair<fs::path, bool>> targets_;
  std::vector<CopyFailure> failures_;
  std::optional<std::string> error_;
};

class Sizer : public posix::WalkVisitor {
 public:
  Step visit(const WalkEntry& e) override {
    if (e.info.kind == FileKind::regular && e.depth > 0) total += e.info.size;
    return e.info.kind == FileKind::directory ? Step::enter : Step::skip;
  }
  std::uint64_t total = 0;
};

}  // namespace

std::vector<std::vector<TreeEntry>> list_trees(std::span<const fs::path> tops, const EnterFolder& enter) {
  Lister lister(tops.size(), enter);
  posix::walk_trees(tops, FollowLinks::always, lister);
  return lister.take();
}

Result<std::vector<CopyFailure>> copy_tree(const fs::path& source, const fs::path& target) {
  const bool target_made = !entry_there(target);
  if (auto r = create_dir_all(target); !r) return fail("create dir " + path_text(target) + ": " + r.error());
  Copier copier(source, target, file_info(target), target_made);
  posix::walk_trees({&source, 1}, FollowLinks::at_top, copier);
  return std::move(copier).result();
}

std::uint64_t dir_size_bytes(const fs::path& folder) {
  Sizer sizer;
  posix::walk_trees({&folder, 1}, FollowLinks::at_top, sizer);
  return sizer.total;
}

}  // namespace tallowick::platform
