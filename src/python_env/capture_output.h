#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace tallowick {

// Runs `argv` (program first) with this process's environment and working
// directory and answers its standard output followed directly by its
// standard error, decoded and trimmed, whatever the exit code.
// Errors: "empty command"; "failed to run [\"…\", …]: <os error>".
Result<std::string> run_capture_output(const std::vector<std::string>& argv);

}  // namespace tallowick
