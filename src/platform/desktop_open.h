// Opening links, files and folders with the user's default programs, and
// showing a file in the file manager. Whatever is opened reaches the chosen
// program as one argument; no shell ever reads it.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"

namespace tallowick::platform {

// Starts the default program for the URI (chosen by its scheme, or for a
// file:// URI by the file's type) and does not wait for it. Errors are the
// desktop's texts (no program for it, the program cannot start).
Result<void> open_uri_with_default(const std::string& uri);

// The same for a local file or folder; a relative path is taken from the
// working folder.
Result<void> open_path_with_default(const std::filesystem::path& path);

// Asks the file manager (org.freedesktop.FileManager1 on the session bus) to
// show the item selected in its folder; where there is none, opens the
// folder that holds it. Does not wait for either.
Result<void> show_in_file_manager(const std::filesystem::path& path);

}  // namespace tallowick::platform
