// Where the program finds the server that ships with it.
#pragma once

#include <filesystem>
#include <optional>

namespace tallowick {

// `<folder of the running executable>/resources/tallowick-server`, with "."
// as the base when that folder cannot be determined. Not tested for existence.
std::filesystem::path bundled_server_dir();
// `<bundled_server_dir>/_internal`, and the shipped interpreter in it.
std::filesystem::path bundled_runtime_home();
std::filesystem::path bundled_python_path();

// Tests point the program at a server folder of their own; none restores
// the real one.
void set_bundled_server_dir_for_tests(std::optional<std::filesystem::path> dir);

}  // namespace tallowick
