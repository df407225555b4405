// Well-known folders of the user.
#pragma once

#include <filesystem>
#include <optional>

namespace tallowick::platform {

// The user's profile folder: $HOME when it is set and not empty, else the
// home folder of the password database; none when neither gives one.
std::optional<std::filesystem::path> home_dir();

}  // namespace tallowick::platform
