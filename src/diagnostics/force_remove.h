// Removing a folder of the data root even when read-only entries hold it
// back.
#pragma once

#include <filesystem>

#include "core/result.h"
#include "platform/remove_tree.h"

namespace tallowick {

// Removes the folder at `path` with everything under it; a path whose
// metadata cannot be read (nothing there) is success. When the removal
// fails, every entry is made writable for its owner and the removal runs
// once more. Links are removed as links, never followed, and a folder on
// which another file system is mounted (`path` itself among them), or a file
// onto which one is bound, is neither entered, changed nor removed, so
// nothing outside the folder is touched. The folder is looked at afterwards:
// still there is the error "无法删除目录: {path}", naming the mount point
// instead when one held it. Entries that `refuse` names are not removed.
Result<void> force_remove_dir(const std::filesystem::path& path, const platform::RemovalRefusal& refuse);

}  // namespace tallowick
