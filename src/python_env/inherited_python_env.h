#pragma once

#include <array>

#include "platform/process.h"

namespace tallowick {

// The inherited Python, Conda and pip variables that the children lose, in
// the order they are removed.
inline constexpr std::array<const char*, 13> kInheritedPythonVariables = {
    "PYTHONPATH",       "PYTHONHOME",    "PYTHONSTARTUP", "VIRTUAL_ENV",           "CONDA_PREFIX",
    "CONDA_DEFAULT_ENV", "CONDA_SHLVL",  "CONDA_PYTHON_EXE", "PIP_TARGET",        "PIP_PREFIX",
    "PIP_USER",         "PIP_INDEX_URL", "PIP_REQUIRE_VIRTUALENV"};

void clear_inherited_python_env(platform::Command& command);

}  // namespace tallowick
