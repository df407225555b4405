// Reading the small record files of the supervisor: pid files and
// heartbeats.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tallowick {

// The text of a record file, trimmed of white space: none when the file is
// missing, unreadable, not UTF-8, or larger than any record can be. Such a
// file is not read whole: a huge or sparse one in its place would hold up
// every status question, and the launch, for as long as it takes to read.
std::optional<std::string> read_record_file(const std::filesystem::path& path);

}  // namespace tallowick
