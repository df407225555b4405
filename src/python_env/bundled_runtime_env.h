// The environment of the Python runtime that ships with the server, at
// `<server dir>/_internal`: its interpreter `python`, its library
// `libpython3.<n>.so…`, and the path file `python3<n>._pth` that the program
// keeps in shape.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/process.h"

namespace tallowick {

// Brings `<home>/python3<n>._pth` into shape (failures ignored), clears the
// inherited variables and sets PYTHONHOME and PYTHONPATH for the runtime at
// `home`. Never fails.
void apply_bundled_python_env(platform::Command& command, const std::filesystem::path& home);

// True when `dir` holds the interpreter library of Python 3.`minor`:
// `python3<minor>.dll`, or an entry named `libpython3.<minor>…` with ".so" in
// its name.
bool runtime_has_python_minor(const std::filesystem::path& dir, int minor);

// The text of `python3<minor>._pth` for the runtime at `home` as it is now.
std::string runtime_pth_text(const std::filesystem::path& home, int minor);

// The runtime's own search path: `<home>/base_library.zip` when it exists,
// `home`, `<home>/Lib` and `<home>/DLLs` when they are folders.
std::vector<std::filesystem::path> runtime_search_path(const std::filesystem::path& home);

// Joins a search path with ":" as Python reads PYTHONPATH here. An entry
// that holds ":" cannot be expressed and fails the join.
Result<std::string> join_search_path(const std::vector<std::filesystem::path>& entries);

}  // namespace tallowick
