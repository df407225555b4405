/*
 * Removes a directory tree, or makes it writable by its owner, through posix::walk_trees without
 * following links. Remover unlinks files as it visits them and directories on leave, once their
 * contents are gone. It keeps only the first error and the first entry found on another mount;
 * such entries are neither entered nor removed. OwnerWritable adds owner permission bits before
 * entering, so the later walk can list and unlink. is_mount_point applies the same
 * mount-id-then-device test to a path and its parent.
 */
#include "platform/remove_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"
#include "platform/posix/statx_info.h"
#include "platform/posix/tree_walk.h"

namespace tallowick::platform {
namespace {

namespace fs = std::filesystem;
using posix::FollowLinks;
using posix::Step;
using posix::WalkEntry;

// Tells the entries below a top that lie on another mount than the top: a
// folder, or a single file bound onto a name of the tree. Where the system
// names no mounts, a folder on another device.
class MountBoundary {
 public:
  bool crossed(const WalkEntry& e) {
    // The depth-0 entry is the top; its mount and device become the reference for every later
    // entry, so each MountBoundary serves one top only.
    if (e.depth == 0) {
      top_mount_ = e.mount;
      top_device_ = e.info.device;
      return false;
    }
    // When both mount ids are known, they also catch a single file bind-mounted into the tree.
    // Without them, only a directory on a different device counts.
    if (top_mount_ && e.mount) return *e.mount != *top_mount_;
    return e.info.kind == FileKind::directory && e.info.device != top_device_;
  }

 private:
  std::optional<std::uint64_t> top_mount_;
  std::uint64_t top_device_ = 0;
};

class Remover : public posix::WalkVisitor {
 public:
  explicit Remover(const RemovalRefusal& refuse) : refuse_(refuse) {}

  Step visit(const WalkEntry& e) override {
    if (boundary_.crossed(e)) {
      // Only the first such path is kept; later ones still add to the error through note.
      if (!result.mount_point) result.mount_point = e.path;
      note(EBUSY);  // as the system answers for a mount point
      return Step::skip;
    }
    if (e.info.kind == FileKind::directory) return Step::enter;
    remove(e, 0);
    return Step::skip;
  }

  // Called after the folder's children, so AT_REMOVEDIR meets an emptied folder. If a child stayed
  // behind, the unlink fails and note records that error unless an earlier one is kept.
  void leave(const WalkEntry& e) override { remove(e, AT_REMOVEDIR); }

  TreeRemoval result;

 private:
  void remove(const WalkEntry& e, int flags) {
    if (refuse_ && refuse_(e.path)) return note(EACCES);
    // ENOENT counts as success: an entry already gone needs no removal.
    if (::unlinkat(e.parent, e.name, flags) != 0 && errno != ENOENT) note(errno);
  }

  void note(int err) {
    // The first error wins; later failures are not reported.
    if (!result.error) result.error = os_error_text(err);
  }

  const RemovalRefusal& refuse_;
  MountBoundary boundary_;
};

class OwnerWritable : public posix::WalkVisitor {
 public:
  Step visit(const WalkEntry& e) override {
    if (e.is_link || boundary_.crossed(e)) return Step::skip;
    const bool folder = e.info.kind == FileKind::directory;
    // A folder needs read, write and execute for its owner so it can be listed, entered and
    // emptied; a file only needs the write bit.
    const mode_t bits = folder ? S_IRWXU : S_IWUSR;
    // AT_SYMLINK_NOFOLLOW: an entry swapped for a link meanwhile is refused,
    // not followed.
    if ((e.info.mode & bits) != bits) ::fchmodat(e.parent, e.name, (e.info.mode & 07777) | bits, AT_SYMLINK_NOFOLLOW);
    return folder ? Step::enter : Step::skip;
  }

 private:
  MountBoundary boundary_;
};

}  // namespace

TreeRemoval remove_tree(const fs::path& path, const RemovalRefusal& refuse) {
  Remover remover(refuse);
  posix::walk_trees({&path, 1}, FollowLinks::never, remover);
  return remover.result;
}

bool is_mount_point(const fs::path& path) {
  // A bare name such as "a" has no parent path, so it is compared with ".".
  const fs::path holder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  struct statx entry {};
  struct statx folder {};
  // The entry is not followed, so a link is judged by itself; its holder folder is followed.
  if (posix::stat_entry(AT_FDCWD, path.c_str(), false, entry) != 0 ||
      posix::stat_entry(AT_FDCWD, holder.c_str(), true, folder) != 0) {
    return false;
  }
  const auto entry_mount = posix::mount_id_of(entry);
  const auto folder_mount = posix::mount_id_of(folder);
  if (entry_mount && folder_mount) return *entry_mount != *folder_mount;
  return S_ISDIR(entry.stx_mode) && posix::file_info_from(entry).device != posix::file_info_from(folder).device;
}

void make_tree_owner_writable(const fs::path& path) {
  OwnerWritable writable;
  posix::walk_trees({&path, 1}, FollowLinks::never, writable);
}

}  // namespace tallowick::platform
