#include "python_env/commands.h"

#include "python_env/interpreter.h"
#include "python_env/package_index.h"
#include "python_env/pip_install.h"
#include "python_env/pip_uninstall.h"
#include "python_env/server_version.h"
#include "python_env/venv.h"

namespace tallowick {

void register_python_env_commands(CommandTable& table) {
  table.add("detect_python", RunKind::Sync, detect_python, {});
  table.add("check_python_for_pip", RunKind::Sync, check_python_for_pip, {});
  table.add("install_bundled_python", RunKind::AsyncBlocking, install_bundled_python, {"pythonSeries", "logPath"});
  table.add("create_venv", RunKind::AsyncBlocking, create_venv, {"pythonCommand", "venvDir"});
  table.add("pip_install", RunKind::AsyncBlocking, pip_install, {"venvDir", "packageSpec", "indexUrl"});
  table.add("pip_uninstall", RunKind::AsyncBlocking, pip_uninstall, {"venvDir", "packageName"});
  table.add("fetch_pypi_versions", RunKind::AsyncBlocking, fetch_pypi_versions, {"package", "indexUrl"});
  table.add("tallowick_version", RunKind::AsyncBlocking, tallowick_version, {"venvDir"});
}

}  // namespace tallowick
