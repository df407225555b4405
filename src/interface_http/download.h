// download_file: a URL's body saved as a new file in the user's Downloads
// folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tallowick {

// The name tried for `filename` at try `n`: only its last path component
// counts; first the name as it is (none for "", "." and "..", which name the
// Downloads folder itself), then "stem (n).ext" for n = 1, 2, …
// ("archive.tar (1).gz"; a name that begins with its only dot keeps it in
// the stem; "download (n)" for the names without a stem).
std::optional<std::string> download_candidate(std::string_view filename, unsigned n);

// Fetches `url` (http or https, no proxy, 30 s in all) into a file of the
// Downloads folder that takes the first free candidate name only once the
// body is whole, so that a failure or a kill leaves nothing under a name and
// parallel downloads never share a file. Answers the file's path. A
// `filename` holding NUL is refused before anything is fetched.
Result<std::string> download_file(std::string url, std::string filename);

}  // namespace tallowick
