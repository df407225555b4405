#include "platform/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/os_error.h"
#include "platform/file_handle.h"

namespace tallowick::platform {
namespace {

namespace fs = std::filesystem;

// The names in an open folder; the folder's descriptor stays open.
std::vector<std::string> folder_entry_names(int dir_fd) {
  std::vector<std::string> names;
  const int dup_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return names;
  DIR* dir = ::fdopendir(dup_fd);
  if (dir == nullptr) {
    ::close(dup_fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// One folder being walked: its descriptor, its path and what is left of it.
struct Level {
  FileHandle fd;
  fs::path path;
  std::string name;  // in its parent
  std::vector<std::string> names;
  std::size_t next = 0;
};

// Walks the tree at `path` depth first without following any link: `enter`
// sees every folder before its content is listed, `leave` every entry after
// its content (none for a file) was walked. Both get the entry's parent
// folder (AT_FDCWD for `path` itself), its name there and its full path. A
// tree deeper than the descriptors the process may open is walked as far as
// they go.
template <class Enter, class Leave>
void walk_no_follow(const fs::path& path, Enter enter, Leave leave) {
  struct stat st {};
  if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    leave(AT_FDCWD, path.string(), path);
    return;
  }
  std::vector<Level> stack;
  auto open_level = [&](int parent, const std::string& name, const fs::path& full) {
    enter(parent, name, full);
    FileHandle fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Level level{std::move(fd), full, name, {}, 0};
    if (level.fd.is_open()) level.names = folder_entry_names(level.fd.fd());
    stack.push_back(std::move(level));
  };
  open_level(AT_FDCWD, path.string(), path);
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.names.size()) {
      Level done = std::move(top);
      stack.pop_back();
      (void)done.fd.close();
      leave(stack.empty() ? AT_FDCWD : stack.back().fd.fd(), done.name, done.path);
      continue;
    }
    const std::string name = top.names[top.next++];
    const fs::path full = top.path / name;
    if (!top.fd.is_open()) continue;
    if (::fstatat(top.fd.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      open_level(top.fd.fd(), name, full);
    } else {
      leave(top.fd.fd(), name, full);
    }
  }
}

}  // namespace

Result<void> remove_tree(const fs::path& path, const RemovalRefusal& refuse) {
  std::optional<std::string> first_error;
  walk_no_follow(
      path, [](int, const std::string&, const fs::path&) {},
      [&](int parent, const std::string& name, const fs::path& full) {
        struct stat st {};
        if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        int err = 0;
        if (refuse && refuse(full)) {
          err = EACCES;
        } else if (::unlinkat(parent, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
          err = errno;
        }
        if (err != 0 && err != ENOENT && !first_error) first_error = os_error_text(err);
      });
  if (first_error) return fail(std::move(*first_error));
  return ok();
}

void make_tree_owner_writable(const fs::path& path) {
  auto add_bits = [](int parent, const std::string& name, mode_t bits) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) return;
    if ((st.st_mode & bits) == bits) return;
    // AT_SYMLINK_NOFOLLOW: an entry swapped for a link meanwhile is refused,
    // not followed.
    ::fchmodat(parent, name.c_str(), (st.st_mode & 07777) | bits, AT_SYMLINK_NOFOLLOW);
  };
  walk_no_follow(
      path, [&](int parent, const std::string& name, const fs::path&) { add_bits(parent, name, S_IRWXU); },
      [&](int parent, const std::string& name, const fs::path&) { add_bits(parent, name, S_IWUSR); });
}

}  // namespace tallowick::platform
