// Well-known folders of the user.
#pragma once

#include <filesystem>
#include <optional>

#include "core/result.h"

namespace tallowick::platform {

// The user's profile folder: $HOME when it is set and not empty, else the
// home folder of the password database; none when neither gives one.
std::optional<std::filesystem::path> home_dir();

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path, else `<home>/.config`; none without a home folder.
std::optional<std::filesystem::path> config_home();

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
