// Where the program finds the server that ships with it.
#pragma once

#include <filesystem>

namespace tallowick {

// The folder of the shipped server: its executable, and its Python runtime
// in `_internal`. The program's is bundled_server_of_program(); tests give
// folders of their own.
struct BundledServer {
  std::filesystem::path dir;
};

// `<folder of the running executable>/resources/tallowick-server`, with "."
// as the base when that folder cannot be determined. Not tested for existence.
BundledServer bundled_server_of_program();
// `<dir>/_internal`, and the shipped interpreter in it.
std::filesystem::path bundled_runtime_home(const BundledServer& server);
std::filesystem::path bundled_python_path(const BundledServer& server);

}  // namespace tallowick
