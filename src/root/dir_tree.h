// Folder trees: the copy of one folder and the size of what it holds. Neither
// follows a link inside the tree, so neither can loop.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/result.h"

namespace tallowick {

// Copies what `source` holds into `target`, which is created with every
// missing folder above it. Folders are copied with their content, regular
// files replace a file of that name, links are made again as links that
// point where they pointed (a virtual environment's bin/python keeps
// working). A FIFO, socket or device is never opened (that could block), so
// it is not copied. Each entry that does not arrive, for that reason or
// because it cannot be read or written, is written to standard error and
// counted, and the copy goes on. `target` itself is
// never copied into itself when it lies inside `source`.
// Answers how many entries did not arrive: 0 means the whole tree did.
// Errors, which end the copy: "create dir {}: {}", "read dir {}: {}".
Result<std::uint64_t> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

// The total length of the regular files under `folder`, at any depth. Links
// add nothing (what they point to is not what moves with the folder); a
// folder that cannot be listed adds 0. Never fails.
std::uint64_t dir_size_bytes(const std::filesystem::path& folder);

}  // namespace tallowick
