// A child of a chosen interpreter, and its answer.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// Refuses the first of a command's values (key, value; a null value is
// absent) that holds a NUL, naming its key in the command table's words: the
// system would cut it short, and a venv path that cannot be found sends the
// work to another interpreter.
Result<void> refuse_nul_values(std::string_view command,
                               std::initializer_list<std::pair<std::string_view, const std::string*>> values);

// The answer of a child whose standard output is its answer: that output,
// decoded and trimmed, on exit code 0; otherwise
// "python failed: {status}\nstdout:\n{out}\nstderr:\n{err}" (untrimmed).
Result<std::string> python_stdout_answer(const platform::Output& output);

}  // namespace tallowick
