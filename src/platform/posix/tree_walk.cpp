#include "platform/posix/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <set>
#include <utility>
#include <vector>

#include "core/os_error.h"
#include "platform/file_handle.h"
#include "platform/posix/statx_info.h"

namespace tallowick::platform::posix {
namespace {

namespace fs = std::filesystem;

using FolderId = std::pair<std::uint64_t, std::uint64_t>;

FolderId id_of(const FileInfo& info) { return {info.device, info.inode}; }

// What an entry is: a link followed when `follow` says so and it leads
// somewhere, else the entry itself. An errno when even that is unknown.
struct Described {
  FileInfo info;
  bool is_link = false;
  std::optional<std::uint64_t> mount;
};

int describe(int folder, const char* name, bool follow, Described& out) {
  struct statx st {};
  if (const int err = stat_entry(folder, name, false, st); err != 0) return err;
  out.is_link = S_ISLNK(st.stx_mode);
  if (out.is_link && follow) {
    struct statx target {};
    if (stat_entry(folder, name, true, target) == 0) st = target;
  }
  out.info = file_info_from(st);
  out.mount = mount_id_of(st);
  return 0;
}


// A folder being walked: what it is, where it lies and what is left of it.
struct Level {
  FileHandle fd;
  int parent;
  std::string name;  // in `parent`
  fs::path path;
  Described what;
  std::size_t top;
  std::size_t depth;
  std::vector<std::string> names;
  std::size_t next = 0;

  WalkEntry entry() const { return {parent, name.c_str(), path, what.info, what.is_link, what.mount, top, depth}; }
};

// A link to a folder, entered once the folders reached without links are.
struct Deferred {
  fs::path path;
  std::size_t top;
  std::size_t depth;
};

class Walker {
 public:
  Walker(FollowLinks links, WalkVisitor& visitor) : links_(links), visitor_(visitor) {}

  bool walk_top(const fs::path& path, std::size_t top) {
    Described what;
    if (const int err = describe(AT_FDCWD, path.c_str(), links_ != FollowLinks::never, what); err != 0) {
      return visitor_.unreadable(path, os_error_text(err)) != Step::stop;
    }
    const WalkEntry entry{AT_FDCWD, path.c_str(), path, what.info, what.is_link, what.mount, top, 0};
    const Step step = visitor_.visit(entry);
    if (step == Step::stop) return false;
    if (step != Step::enter || what.info.kind != FileKind::directory) return true;
    return enter(AT_FDCWD, path.string(), path, what, top, 0) && drain();
  }

  void walk_deferred() {
    // Entering one may defer more: they join the end of the queue.
    while (!deferred_.empty()) {
      const Deferred link = std::move(deferred_.front());
      deferred_.pop_front();
      Described what;
      if (describe(AT_FDCWD, link.path.c_str(), true, what) != 0) continue;
      if (what.info.kind != FileKind::directory || visited_.contains(id_of(what.info))) continue;
      if (!enter(AT_FDCWD, link.path.string(), link.path, what, link.top, link.depth) || !drain()) return;
    }
  }

 private:
  // Opens and lists the folder and puts it on the stack, unless it was
  // entered before. False when the visitor stops the walk.
  bool enter(int parent, std::string name, const fs::path& path, Described what, std::size_t top,
             std::size_t depth) {
    if (visited_.contains(id_of(what.info))) return true;
    // A folder that is no link is opened as one, so that a link swapped in
    // meanwhile is not followed.
    const int nofollow = what.is_link ? 0 : O_NOFOLLOW;
    FileHandle fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow));
    if (!fd.is_open()) return visitor_.unreadable(path, last_os_error_text()) != Step::stop;
    // The folder opened is the one counted, even when another took the
    // entry's place since it was looked at.
    struct statx st {};
    if (::statx(fd.fd(), "", AT_EMPTY_PATH, STATX_INO, &st) == 0) {
      const FileInfo opened = file_info_from(st);
      what.info.device = opened.device;
      what.info.inode = opened.inode;
    }
    if (!visited_.insert(id_of(what.info)).second) return true;
    auto names = folder_names(fd.fd());
    if (!names) return visitor_.unreadable(path, names.error()) != Step::stop;
    stack_.push_back({std::move(fd), parent, std::move(name), path, what, top, depth, std::move(*names), 0});
    return true;
  }

  bool drain() {
    while (!stack_.empty()) {
      Level& level = stack_.back();
      if (level.next == level.names.size()) {
        Level done = std::move(level);
        stack_.pop_back();
        (void)done.fd.close();
        visitor_.leave(done.entry());
        continue;
      }
      const std::string name = level.names[level.next++];
      const fs::path path = level.path / name;
      const int folder = level.fd.fd();
      const std::size_t top = level.top;
      const std::size_t depth = level.depth + 1;
      Described what;
      if (describe(folder, name.c_str(), links_ == FollowLinks::always, what) != 0) continue;  // gone meanwhile
      const Step step = visitor_.visit({folder, name.c_str(), path, what.info, what.is_link, what.mount, top, depth});
      if (step == Step::stop) return false;
      if (step != Step::enter || what.info.kind != FileKind::directory) continue;
      if (what.is_link) {
        if (!visited_.contains(id_of(what.info))) deferred_.push_back({path, top, depth});
        continue;
      }
      if (!enter(folder, name, path, what, top, depth)) return false;
    }
    return true;
  }

  FollowLinks links_;
  WalkVisitor& visitor_;
  std::set<FolderId> visited_;
  std::vector<Level> stack_;
  std::deque<Deferred> deferred_;
};

}  // namespace

Result<std::vector<std::string>> folder_names(int folder) {
  const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail(last_os_error_text());
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    const int err = errno;
    ::close(copy);
    return fail(os_error_text(err));
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return fail(os_error_text(err));
  return names;
}

void walk_trees(std::span<const fs::path> tops, FollowLinks links, WalkVisitor& visitor) {
  Walker walker(links, visitor);
  for (std::size_t i = 0; i < tops.size(); ++i) {
    if (!walker.walk_top(tops[i], i)) return;
  }
  walker.walk_deferred();
}

}  // namespace tallowick::platform::posix
