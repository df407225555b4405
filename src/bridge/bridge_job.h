// The one job of every server bridge command: one sub-command of
// `python -m tallowick.dunmarrow.bridge`, run with the interpreter of the
// user's virtual environment, its trimmed standard output the answer. A
// command is a row of data: its arguments and what each becomes for the
// child.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "python_env/bundled_server.h"

namespace tallowick {

inline constexpr std::string_view kBridgeModule = "tallowick.dunmarrow.bridge";

// What an argument becomes for the child.
enum class BridgeArgUse {
  Venv,          // chooses the interpreter
  Option,        // `name` and the value, two elements of the command line
                 // (one, "name=value", for a value beginning with "-")
  WorkspaceDir,  // `name` and `<root>/workspaces/<id>`, the id checked first
  Environment,   // the child's variable `name`; never on the command line
};

// One argument of a bridge command: every value is a text.
struct BridgeArg {
  std::string_view key;
  BridgeArgUse use = BridgeArgUse::Option;
  std::string_view name;
  bool optional = false;  // absent or null: not given, and the option is left out
  std::optional<std::string_view> fallback;  // passed when an optional one is not given
};

struct BridgeCommand {
  std::string_view name;
  std::string_view sub_command;
  // In decoding order; options reach the command line in this order too.
  std::vector<BridgeArg> args;
};

// What one call hands to the module runner.
struct BridgeChild {
  std::string venv_dir;
  std::vector<std::string> arguments;  // the sub-command, then the options
  std::vector<std::pair<std::string, std::string>> environment;
};

// The child of a command for its decoded values (one per argument, none for
// an optional one not given). Fails with "invalid workspace id: {id}", and
// with the argument error of the command table for a value holding NUL.
Result<BridgeChild> bridge_child(const BridgeCommand& command, const std::vector<std::optional<std::string>>& values);

// The blocking work of every bridge command: the child, run to its end with
// the interpreter found for its virtual environment.
Result<std::string> run_bridge_job(const BundledServer& server, const BridgeCommand& command,
                                   const std::vector<std::optional<std::string>>& values);

}  // namespace tallowick
