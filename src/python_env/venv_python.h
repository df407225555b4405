#pragma once

#include <filesystem>
#include <string>

namespace tallowick {

// A virtual environment's interpreters: `<venvDir>/bin/python`, and
// `<venvDir>/bin/pythonw` when it exists (else the former, untested).
std::filesystem::path venv_python_path(const std::string& venv_dir);
std::filesystem::path venv_pythonw_path(const std::string& venv_dir);

}  // namespace tallowick
