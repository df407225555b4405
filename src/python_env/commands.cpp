/*
 * Registers the Python environment commands in the command table, each with a name, a run kind, a
 * handler and the names of its parameters in the handler's order. All handlers except
 * fetch_pypi_versions capture a copy of the shipped server's folder; that one captures the package
 * index fallbacks instead.
 */
#include "python_env/commands.h"

#include "python_env/interpreter.h"
#include "python_env/pip_install.h"
#include "python_env/pip_uninstall.h"
#include "python_env/server_version.h"
#include "python_env/venv.h"
#include "root/root_migration.h"

namespace tallowick {

void register_python_env_commands(CommandTable& table, PythonEnvSettings settings) {
  const BundledServer server = settings.server;
  // Both detection commands run with RunKind::Sync and take no parameters, hence the empty name
  // list.
  table.add("detect_python", RunKind::Sync, [server] { return detect_python(server); }, {});
  table.add("check_python_for_pip", RunKind::Sync, [server] { return check_python_for_pip(server); }, {});
  table.add("install_bundled_python", RunKind::AsyncBlocking,
            [server](std::optional<std::string> python_series, std::optional<std::string> log_path) {
              return install_bundled_python(server, std::move(python_series), std::move(log_path));
            },
            {"pythonSeries", "logPath"});
  table.add("create_venv", RunKind::AsyncBlocking,
            [server](std::vector<std::string> python_command, std::string venv_dir) {
              // Venv creation and both pip commands run inside with_environment_work; the inner
              // lambda captures by reference the arguments it then moves from.
              return with_environment_work(
                  [&] { return create_venv(server, std::move(python_command), std::move(venv_dir)); });
            },
            {"pythonCommand", "venvDir"});
  table.add(
      "pip_install", RunKind::AsyncBlocking,
      [server](AppHandle& app, std::string venv_dir, std::string package_spec, std::optional<std::string> index_url) {
        return with_environment_work([&] {
          return pip_install(server, app, std::move(venv_dir), std::move(package_spec), std::move(index_url));
        });
      },
      {"venvDir", "packageSpec", "indexUrl"});
  table.add("pip_uninstall", RunKind::AsyncBlocking,
            [server](std::string venv_dir, std::string package_name) {
              return with_environment_work(
                  [&] { return pip_uninstall(server, std::move(venv_dir), std::move(package_name)); });
            },
            {"venvDir", "packageName"});
  table.add("fetch_pypi_versions", RunKind::AsyncBlocking,
            [indexes = settings.package_indexes](std::string package, std::optional<std::string> index_url) {
              return fetch_pypi_versions(indexes, std::move(package), std::move(index_url));
            },
            {"package", "indexUrl"});
  table.add("tallowick_version", RunKind::AsyncBlocking,
            [server](std::string venv_dir) { return tallowick_version(server, std::move(venv_dir)); }, {"venvDir"});
}

}  // namespace tallowick
