#include "bridge/bridge_job.h"

#include "core/command_table.h"
#include "core/text.h"
#include "platform/system_text.h"
#include "python_env/module_runner.h"
#include "root/workspace_id.h"

namespace tallowick {

Result<BridgeChild> bridge_child(const BridgeCommand& command, const std::vector<std::optional<std::string>>& values) {
  // Every value reaches the child as a C string, which a NUL would cut short
  // (a workspace id is checked with the others of its kind).
  for (std::size_t i = 0; i < command.args.size(); ++i) {
    if (command.args[i].use != BridgeArgUse::WorkspaceDir && values.at(i) && platform::holds_nul(*values[i])) {
      return fail(command_detail::decoding_error(command.args[i].key, command.name, platform::kValueForChildHoldsNul));
    }
  }
  BridgeChild child;
  child.arguments.emplace_back(command.sub_command);
  for (std::size_t i = 0; i < command.args.size(); ++i) {
    const BridgeArg& arg = command.args[i];
    std::optional<std::string> value = values.at(i);
    if (!value && arg.fallback) value = std::string(*arg.fallback);
    if (!value) continue;
    switch (arg.use) {
      case BridgeArgUse::Venv:
        child.venv_dir = std::move(*value);
        break;
      case BridgeArgUse::Option:
        // The module's parser takes a separate value that begins with "-"
        // for an option of its own and refuses the call ("expected one
        // argument"): a secret or a name beginning so goes joined to its
        // option, which the parser reads as the same value.
        if (value->starts_with('-')) {
          child.arguments.push_back(std::string(arg.name) + "=" + *value);
        } else {
          child.arguments.emplace_back(arg.name);
          child.arguments.push_back(std::move(*value));
        }
        break;
      case BridgeArgUse::WorkspaceDir: {
        auto folder = checked_workspace_dir(*value);
        if (!folder) return fail(std::move(folder).error());
        child.arguments.emplace_back(arg.name);
        child.arguments.push_back(path_text(*folder));
        break;
      }
      case BridgeArgUse::Environment:
        child.environment.emplace_back(arg.name, std::move(*value));
        break;
    }
  }
  return child;
}

Result<std::string> run_bridge_job(const BundledServer& server, const BridgeCommand& command,
                                   const std::vector<std::optional<std::string>>& values) {
  auto child = bridge_child(command, values);
  if (!child) return fail(std::move(child).error());
  return run_python_module(server, child->venv_dir, std::string(kBridgeModule), child->arguments, child->environment);
}

}  // namespace tallowick
