// The one walk of folder trees that this layer's listings, copies, sizes and
// removals are made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/file_info.h"

namespace tallowick::platform::posix {

enum class FollowLinks {
  never,   // a link is an entry like a file, also a top that is one
  at_top,  // a top that is a link is walked where it leads; links below are entries
  always,  // links to folders are walked too (see walk_trees)
};

struct WalkEntry {
  int parent;             // the open folder that holds the entry; AT_FDCWD for a top
  const char* name;       // its name there; a top's whole path
  const std::filesystem::path& path;
  const FileInfo& info;   // the entry itself, or where a followed link leads
  bool is_link;           // the entry is a link (`info` is where it leads when it was followed)
  // The mount the entry lies on, when the system says: a folder on another
  // mount than its top is where another file system (or a bind mount) begins.
  std::optional<std::uint64_t> mount;
  std::size_t top;        // the index of its top
  std::size_t depth;      // 0 for a top
};

enum class Step {
  enter,  // a folder: walk its content (ignored for anything else)
  skip,   // go on with the next entry
  stop,   // end the whole walk
};

class WalkVisitor {
 public:
  virtual ~WalkVisitor() = default;
  // Every entry, a top included, before the content of a folder.
  virtual Step visit(const WalkEntry& entry) = 0;
  // A folder whose content was walked, after it.
  virtual void leave(const WalkEntry& /*folder*/) {}
  // A top that cannot be looked at, or a folder to be entered that cannot be
  // opened or listed, with the OS error text.
  virtual Step unreadable(const std::filesystem::path& /*folder*/, const std::string& /*error*/) {
    return Step::skip;
  }
};

// Walks the trees at `tops` in order, depth first, each folder's entries in
// the order the system lists them. No real folder (device and inode) is
// entered twice in one walk, so neither a link nor a bind mount can make it
// loop or grow beyond the real trees. With FollowLinks::always a link to a
// folder is entered only after the folders that the tops reach without a
// link, so a folder that lies in a tree is walked under its own path there;
// links met on the way are entered in the order met. A tree deeper than the
// descriptors the process may open is walked as far as they go.
void walk_trees(std::span<const std::filesystem::path> tops, FollowLinks links, WalkVisitor& visitor);

// The names in an open folder but "." and ".."; its descriptor stays open.
Result<std::vector<std::string>> folder_names(int folder);

}  // namespace tallowick::platform::posix
