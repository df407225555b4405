// An advisory lock between processes, taken on a folder: every process of
// the program that changes a file in it by reading and rewriting it takes
// the lock first, so two of them never lose each other's change.
#pragma once

#include <filesystem>

#include "core/result.h"
#include "platform/file_handle.h"

namespace tallowick::platform {

// Waits until this process holds the exclusive lock of `folder`; the lock
// goes with the handle. Errors are OS error texts.
Result<FileHandle> lock_folder(const std::filesystem::path& folder);

}  // namespace tallowick::platform
