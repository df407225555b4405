// Well-known folders of the user.
#pragma once

#include <filesystem>
#include <optional>

namespace tallowick::platform {

// The user's profile folder: $HOME when it is set and not empty, else the
// home folder of the password database; none when neither gives one.
std::optional<std::filesystem::path> home_dir();

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path, else `<home>/.config`; none without a home folder.
std::optional<std::filesystem::path> config_home();

}  // namespace tallowick::platform
