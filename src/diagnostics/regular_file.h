// Appending to logs that outside parties may have replaced with something
// else: only a regular file (links followed) is opened, so a FIFO put in
// place of a log never blocks the caller.
#pragma once

#include <filesystem>

#include "core/result.h"
#include "platform/file_handle.h"

namespace tallowick {

// Opens a regular file for appending, creating it when nothing is there. A
// folder is refused with the OS text of EISDIR, anything else that is no
// regular file with platform::kNotARegularFile. Other errors are OS error
// texts.
Result<platform::FileHandle> open_regular_for_append(const std::filesystem::path& path);

}  // namespace tallowick
