// Paths as the system resolves them: the working folder, absolute forms and
// the real place a path leads to through its links.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace tallowick::platform {

// The process's working folder. Errors are OS error texts.
Result<std::filesystem::path> current_dir();

// `path` joined to the working folder when it is relative. Errors are OS
// error texts.
Result<std::filesystem::path> absolute_path(const std::filesystem::path& path);

// The real path of an existing entry: absolute, every link resolved, no "."
// or "..". Errors are OS error texts (a missing entry included).
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// The same for the part of `path` that exists, with the rest appended as
// written, "." and ".." taken away.
Result<std::filesystem::path> weakly_canonical_path(const std::filesystem::path& path);

// Where a file at `path` is written so that a link there (from a folder of
// dotfiles) stays a link: the real file the link leads to; `path` itself
// when it is no link or its link leads nowhere.
std::filesystem::path written_through(const std::filesystem::path& path);

}  // namespace tallowick::platform
