// Opening links, files and folders for the interface with the user's
// default programs. Whatever is opened reaches that program as one
// argument; no shell reads it.
#pragma once

#include <string>

#include "core/command_table.h"
#include "core/result.h"

namespace tallowick {

// Only http, https and mailto links (the scheme in any letter case); any
// other text answers "Failed to open URL: unsupported scheme" and starts
// nothing. "Failed to open URL: {}" when no program can be started for it.
Result<void> open_external_url(std::string url);

// "File does not exist: {}" (the path as passed), "Failed to open file: {}".
Result<void> open_file_with_default(std::string path);

// The file manager shows the item selected in its folder; without a file
// manager on the session bus the folder that holds it opens.
// "Path does not exist: {}", "Failed to open explorer: {}".
Result<void> show_item_in_folder(std::string path);

void register_desktop_open_commands(CommandTable& table);

}  // namespace tallowick
