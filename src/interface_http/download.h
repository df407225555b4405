// download_file: a URL's body saved as a new file in the user's Downloads
// folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tallowick {

// The names tried for `filename` in turn: only its last path component
// counts ("download" when that is empty, "." or ".."), first as it is, then
// "stem (n).ext" for n = 1, 2, … ("archive.tar (1).gz"; a name that begins
// with its only dot keeps it in the stem).
std::string download_candidate(std::string_view filename, unsigned n);

// Fetches `url` (http or https, no proxy, 30 s in all) and writes the body to
// the first candidate name that nothing in the Downloads folder has taken, so
// that parallel downloads never share a file. Answers the file's path. On any
// failure no file is left behind.
Result<std::string> download_file(std::string url, std::string filename);

}  // namespace tallowick
