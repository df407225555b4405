#pragma once

#include <filesystem>
#include <string>

namespace tallowick {

// A virtual environment's interpreters: `<venvDir>/bin/python`, and
// `<venvDir>/bin/pythonw` when it exists (else the former, untested).
std::filesystem::path venv_python_path(const std::string& venv_dir);
std::filesystem::path venv_pythonw_path(const std::string& venv_dir);

// Whether pip has put the server package into the environment: a `tallowick`
// folder, its distribution's record (an editable install has only that) or
// the link of an older editable install (`tallowick.egg-link`), in one of its
// `lib/<python>/site-packages` folders.
bool venv_has_server_package(const std::string& venv_dir);

}  // namespace tallowick
