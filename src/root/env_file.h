// The text of a workspace's `.env`: one `KEY=value` setting per line, lines
// beginning with "#" are comments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/invoke.h"
#include "core/result.h"

namespace tallowick {

// Refuses an entry whose trimmed key holds "=", "#", white space, a line
// break or NUL, or that sets a value holding a line break or NUL: either
// could add or hide other settings. Line breaks are all those the server's
// reader takes, U+2028 and the like included. Entries with an empty key pass (they are ignored).
Result<void> check_env_entries(const std::vector<EnvEntry>& entries);

// Applies the interface's changes to the bytes of a `.env`: an entry with an
// empty (trimmed) key is ignored, one whose value is white space removes
// every line of its key, any other sets every line of its key to `KEY=value`
// (new keys are appended in byte order). Lines that no entry names keep
// their bytes; lines end with "\n". With nothing to change, the text comes
// back unchanged. Entries that check_env_entries refuses are refused.
Result<std::string> update_env_text(std::string_view text, const std::vector<EnvEntry>& entries);

}  // namespace tallowick
