// Folder trees: listing them, copying one, adding up its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/file_info.h"

namespace tallowick::platform {

struct TreeEntry {
  std::filesystem::path path;  // its top joined with its path below the top
  FileInfo info;               // what it is, a link followed; a link that leads nowhere is a symlink
};

// Decides whether the content of a folder below top number `top` is wanted.
using EnterFolder = std::function<bool(std::size_t top, const TreeEntry& folder)>;

// Lists every entry below each of `tops` (a top may be a link), at any
// depth: folders and files alike, each folder's content right after it in
// the order the system lists them. Links to folders are followed, yet no
// real folder (device and inode) is entered twice in one call, whatever the
// tops and however many links and bind mounts lead to it, so the listing
// never loops and never grows beyond the real trees. A folder that a top
// reaches without a link is listed under that path; a folder only links
// reach, under the first of them, after what the tops reach without a link.
// A link to a folder that is not entered is still listed. `enter`, when
// given, is asked for each folder; one it declines is listed but neither
// entered nor counted as walked. A folder that cannot be listed adds nothing.
// Answers one list per top; never fails.
std::vector<std::vector<TreeEntry>> list_trees(std::span<const std::filesystem::path> tops,
                                               const EnterFolder& enter = {});

// An entry of a copied tree that did not arrive, and why.
struct CopyFailure {
  std::filesystem::path source;
  std::filesystem::path target;
  std::string error;
};

// Copies what `source` (or the folder a link there leads to) holds into
// `target`, which is created with every missing folder above it. Folders are
// copied with their content, regular files with their permission bits
// replace a file of that name, links are made again as links that point
// where they pointed (a virtual environment's bin/python keeps working). A
// FIFO, socket or device is never opened (that could block), so it does not
// arrive; nor does an entry that cannot be read or written, and the copy goes
// on. `target` itself is never copied into itself when it lies inside
// `source`. In a folder that the copy makes, an entry whose name the file
// system there takes for one copied before (FAT: names that differ only in
// case) does not arrive either. Answers the entries that did not arrive, in
// the order met.
// Errors, which end the copy: "create dir {}: {}", "read dir {}: {}".
Result<std::vector<CopyFailure>> copy_tree(const std::filesystem::path& source, const std::filesystem::path& target);

// The total length of the regular files under `folder` (or the folder a link
// there leads to), at any depth. Links below add nothing (what they point to
// is not what moves with the folder); a folder that cannot be listed adds 0.
// Never fails.
std::uint64_t dir_size_bytes(const std::filesystem::path& folder);

}  // namespace tallowick::platform
