// Paths inside a folder that must stay inside it: the walk follows links
// only while they lead to places beneath the folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/file_handle.h"

namespace tallowick::platform {

// Where a walk beneath a folder ended: the open folder that holds the entry
// and the entry's name there, which is no link (it may be missing). An empty
// name stands for the folder itself.
struct BeneathEntry {
  FileHandle folder;
  std::string name;
};

enum class MissingFolders { fail, create };

// Walks `relative` ("/" between components; empty and "." components are
// passed over) from the folder `root`, component by component without
// following a link blindly: a link is read and its target walked instead, a
// relative target from the link's folder, an absolute one from `root` when
// it names a place beneath the real path of `root`. A ".." or a link that
// leads out of `root` is refused with "the path leads out of <root>". With
// MissingFolders::create every missing folder on the way is made (the last
// component too, which then is a folder); otherwise a missing folder before
// the last component is an error. Other errors are OS error texts.
Result<BeneathEntry> resolve_beneath(const std::filesystem::path& root, std::string_view relative,
                                     MissingFolders missing = MissingFolders::fail);

// Opens the regular file at `relative` beneath `root`, found as
// resolve_beneath finds it, for reading without blocking; none when nothing
// is there (or a folder on the way is missing). Errors as resolve_beneath's
// and open_for_reading's.
Result<std::optional<FileHandle>> open_beneath_for_reading(const std::filesystem::path& root,
                                                           std::string_view relative);

// Reads that file whole; none when nothing is there.
Result<std::optional<std::string>> read_file_beneath(const std::filesystem::path& root, std::string_view relative);

}  // namespace tallowick::platform
