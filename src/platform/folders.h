// Well-known folders of the user.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace tallowick::platform {

// The user's profile folder: $HOME when it is set and not empty, else the
// home folder of the password database; none when neither gives one.
std::optional<std::filesystem::path> home_dir();

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path, else `<home>/.config`; none without a home folder.
std::optional<std::filesystem::path> config_home();

// Removes from this process's environment each of XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_STATE_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR that
// cannot name the folder it stands for: empty or relative (which the base
// directory rules say to ignore), or a file or a path through one. The
// toolkit and the web view then use their usual folders, as every child does;
// with a file in their place the web view's processes could not start and
// the program ended by a trap. A folder that does not exist yet is kept, as
// it can be made. Answers the assignments removed; to be called before any
// other thread runs.
std::vector<std::string> drop_unusable_base_dirs();

enum class UserFolder { Downloads, Desktop };

// The folder the user keeps downloads (or desktop items) in: the one that
// `<config home>/user-dirs.dirs` names (XDG_DOWNLOAD_DIR, XDG_DESKTOP_DIR),
// else the conventional `<home>/Downloads` (`<home>/Desktop`) when it exists
// as a folder. None when neither names one: no entry, an entry that points
// at the home folder itself (how a folder is switched off there), or an entry
// that is neither "$HOME/..." nor absolute, with no conventional folder. The
// named folder need not exist yet.
std::optional<std::filesystem::path> user_folder(UserFolder which);

// Where files that the user saves or exports go: the user's Downloads folder,
// else `Downloads` in the home folder, created with every missing folder
// above it. Errors: "Cannot determine Downloads directory" without a home
// folder, "Cannot create Downloads dir: {}" with the OS error text.
Result<std::filesystem::path> create_downloads_dir();

}  // namespace tallowick::platform
