// read_file_base64: a local file as a data URL, for files the user drops on
// the interface.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tallowick {

// The MIME type for a file name by its extension (any letter case);
// "application/octet-stream" for any other and for none.
std::string_view mime_type_for(std::string_view file_name);

// "data:<MIME type>;base64,<content>".
Result<std::string> read_file_base64(std::string path);

}  // namespace tallowick
