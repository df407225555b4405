// The PATH values that command-line shims are added to: the user's own, which
// the program may change, and the machine's, which it only reads.
//
// Here the user's value lives in a file of the program's own in the session
// environment (`$XDG_CONFIG_HOME/environment.d/60-tallowick-desktop.conf`):
// one line `PATH=<value>:${PATH}`, so the user's dotfiles are never edited.
// The machine's value is the PATH of `/etc/environment`. A value is a list of
// folders joined by ":"; changes reach sessions started afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tallowick::platform {

struct PathStore {
  std::filesystem::path user_file;
  std::filesystem::path machine_file;
};

// The session environment file under the user's configuration folder ("."
// in place of that folder when there is no home) and /etc/environment.
PathStore default_path_store();

inline constexpr char kPathListSeparator = ':';

// The entries of a value, split at every separator; empty pieces count.
std::vector<std::string> split_path_list(std::string_view value);
std::string join_path_list(const std::vector<std::string>& entries);

// True when `entry` names `folder`: both without their trailing "/", the
// same bytes. Nothing else is normalised.
bool path_entry_matches(std::string_view entry, std::string_view folder);

// The user's value: "" when the file or its PATH line is missing; a value
// quoted as a whole is read without its quotes. Errors are
// OS error texts of a file that exists but cannot be read.
Result<std::string> read_user_path(const PathStore& store);

// Replaces the user's value in its line of the file; the file's other lines
// stay, and a link to the file is written through. "" takes the line away
// (and the file when nothing else is left in it), since an empty entry in
// front of the session's PATH would name the working folder. A new entry that
// the file cannot hold literally (one with "$", "\" or a line break, or a
// value that starts with white space or a quote) is refused; entries already
// in the file are written back as they stand. Errors are OS error texts or
// that refusal.
Result<void> write_user_path(const PathStore& store, const std::string& value);

// The machine's value; none when the file cannot be read or has no PATH.
std::optional<std::string> read_machine_path(const PathStore& store);

}  // namespace tallowick::platform
