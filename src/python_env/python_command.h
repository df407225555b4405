// A child of a chosen interpreter, and its answer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/process.h"

namespace tallowick {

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

}  // namespace tallowick
