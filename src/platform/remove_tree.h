// Removing a folder tree for good, without ever following a link out of it
// or crossing into another file system.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tallowick::platform {

// The entries whose removal is to fail as the system fails it for an entry it
// will not let go (EACCES). The program refuses none (an empty function);
// tests, where permission bits stop nobody, name some.
using RemovalRefusal = std::function<bool(const std::filesystem::path&)>;

// What a removal left in place.
struct TreeRemoval {
  // The OS error text of the first entry that stayed; none when everything went.
  std::optional<std::string> error;
  // The first folder below the top on which another file system (or a bind
  // mount) is mounted, or file onto which one is bound: it is neither entered,
  // changed nor removed.
  std::optional<std::filesystem::path> mount_point;

  bool complete() const { return !error; }
};

// Removes `path` with everything under it. A link, also one at `path`
// itself, is removed as a link; what it points to is never touched, and a
// folder on another mount than `path` stays with everything in it, as does a
// file bound onto a name of the tree. An entry
// that cannot be removed does not stop the walk: the rest is still removed.
// Nothing at `path` is complete.
TreeRemoval remove_tree(const std::filesystem::path& path, const RemovalRefusal& refuse);

// Whether another file system, or a bind mount, is mounted on `path` itself:
// what is there lies on another mount than the folder that holds it (where
// the system names no mounts: a folder on another device). A link at `path`
// is looked at as the link.
bool is_mount_point(const std::filesystem::path& path);

// Gives every folder and file of the tree at `path` (itself included) write
// permission for its owner, and every folder also read and search
// permission, so that remove_tree can take what read-only bits held back.
// Links are neither changed nor followed, and nothing on another mount is
// touched. Entries that cannot be changed are passed over.
void make_tree_owner_writable(const std::filesystem::path& path);

}  // namespace tallowick::platform
