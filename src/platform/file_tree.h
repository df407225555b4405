// Walking a folder tree.
#pragma once

#include <filesystem>
#include <vector>

namespace tallowick::platform {

// Appends the path of every entry under `folder`, at any depth, to `out`:
// folders and files alike, in the order the system lists them, each folder's
// content right after the folder (depth first). Links to folders are followed,
// except into a folder that is being walked already (the same device and
// inode as the folder itself or one above it): such a link is listed but not
// entered, so a cycle ends there. A folder that another link reaches without a
// cycle is walked again under that path. A folder that cannot be listed adds
// nothing; never fails.
void list_files_recursive(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);

}  // namespace tallowick::platform
