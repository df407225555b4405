// How the program prepares its Python children: the inherited variables they
// lose, the environment of the Python runtime that ships with the server, and
// the folders of the server, the virtual environment and the optional modules.
//
// The shipped runtime's home is `<bundled_server_dir>/_internal`: its
// interpreter `python`, its library `libpython3.<n>.so…`, and the path file
// `python3<n>._pth` that the program keeps in shape.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/process.h"

namespace tallowick {

// The inherited Python, Conda and pip variables that the children lose, in
// the order they are removed.
inline constexpr std::array<const char*, 13> kInheritedPythonVariables = {
    "PYTHONPATH",       "PYTHONHOME",    "PYTHONSTARTUP", "VIRTUAL_ENV",           "CONDA_PREFIX",
    "CONDA_DEFAULT_ENV", "CONDA_SHLVL",  "CONDA_PYTHON_EXE", "PIP_TARGET",        "PIP_PREFIX",
    "PIP_USER",         "PIP_INDEX_URL", "PIP_REQUIRE_VIRTUALENV"};

void clear_inherited_python_env(platform::Command& command);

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

// `<folder of the running executable>/resources/tallowick-server`, with "."
// as the base when that folder cannot be determined. Not tested for existence.
std::filesystem::path bundled_server_dir();
// `<bundled_server_dir>/_internal`, and the shipped interpreter in it.
std::filesystem::path bundled_runtime_home();
std::filesystem::path bundled_python_path();

// Tests point the program at a server folder of their own; none restores
// the real one.
void set_bundled_server_dir_for_tests(std::optional<std::filesystem::path> dir);

// Runs `argv` (program first) with this process's environment and working
// directory and answers its standard output followed directly by its
// standard error, decoded and trimmed, whatever the exit code.
// Errors: "empty command"; "failed to run [\"…\", …]: <os error>".
Result<std::string> run_capture_output(const std::vector<std::string>& argv);

// A virtual environment's interpreters: `<venvDir>/bin/python`, and
// `<venvDir>/bin/pythonw` when it exists (else the former, untested).
std::filesystem::path venv_python_path(const std::string& venv_dir);
std::filesystem::path venv_pythonw_path(const std::string& venv_dir);

// An interpreter chosen for a virtual-environment folder, with the search
// path it needs (only the shipped runtime needs one).
struct ResolvedPython {
  std::filesystem::path python;
  std::optional<std::string> pythonpath;
};

// A child of a resolved interpreter: the inherited variables removed, then
// PYTHONUTF8=1 and PYTHONIOENCODING=utf-8 when `utf8_io`, then PYTHONPATH
// when the interpreter needs one. Standard input is the null device.
platform::Command resolved_python_command(const ResolvedPython& python, std::vector<std::string> args,
                                          bool utf8_io);

// The answer of a child whose standard output is its answer: that output,
// decoded and trimmed, on exit code 0; otherwise
// "python failed: {status}\nstdout:\n{out}\nstderr:\n{err}" (untrimmed).
Result<std::string> python_stdout_answer(const platform::Output& output);

// One optional Python module that the server may load from
// `<root>/modules/<id>/site-packages`.
struct OptionalModule {
  std::string id;
  std::string title;
  std::string description;
  std::vector<std::string> packages;
  std::uint32_t size_mb = 0;
  std::string category;
};
const std::vector<OptionalModule>& optional_module_catalogue();

// `<root>/modules`; neither tested nor created.
std::filesystem::path modules_dir();

// The `site-packages` folders of the installed optional modules, in
// catalogue order, joined by ";"; none without any.
std::optional<std::string> optional_modules_pythonpath();

}  // namespace tallowick
