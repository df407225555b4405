#include "python_env/commands.h"

#include "python_env/interpreter.h"

namespace tallowick {

void register_python_env_commands(CommandTable& table) {
  table.add("detect_python", RunKind::Sync, detect_python, {});
  table.add("check_python_for_pip", RunKind::Sync, check_python_for_pip, {});
  table.add("install_bundled_python", RunKind::AsyncBlocking, install_bundled_python_blocking,
            {"pythonSeries", "logPath"});
}

}  // namespace tallowick
