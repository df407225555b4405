/*
 * Registers the diagnostics and maintenance commands in the command table, each of them run
 * synchronously. The listed payload keys map, in order, to the handler's parameters. Handlers that
 * need settings capture their field by value, so they keep it after settings is gone.
 */
#include "diagnostics/commands.h"

#include "diagnostics/diagnostic_bundle.h"
#include "diagnostics/environment_check.h"
#include "diagnostics/environment_cleanup.h"
#include "diagnostics/interface_logs.h"
#include "diagnostics/python_diagnosis.h"

namespace tallowick {

void register_diagnostics_commands(CommandTable& table, DiagnosticsSettings settings) {
  // check_environment lists no keys, so any payload is accepted, even a JSON array.
  table.add("check_environment", RunKind::Sync, [version = settings.app_version] { return check_environment(version); },
            {});
  table.add("export_env_backup", RunKind::Sync, export_env_backup, {"workspaceId", "destPath"});
  // Both flags are required booleans, and the removal refusal from settings is passed on to the
  // clean-up.
  table.add("cleanup_old_environment", RunKind::Sync,
            [refuse = settings.refuse_removal](bool clean_venv, bool clean_runtime) {
              return cleanup_old_environment(refuse, clean_venv, clean_runtime);
            },
            {"cleanVenv", "cleanRuntime"});
  table.add("factory_reset", RunKind::Sync, [refuse = settings.refuse_removal] { return factory_reset(refuse); }, {});
  table.add("append_frontend_log", RunKind::Sync, append_frontend_log, {"lines"});
  table.add("start_onboarding_log", RunKind::Sync, start_onboarding_log, {"dateLabel"});
  table.add("append_onboarding_log", RunKind::Sync, append_onboarding_log, {"logPath", "line"});
  table.add("append_onboarding_log_lines", RunKind::Sync, append_onboarding_log_lines, {"logPath", "lines"});
  table.add("save_log_export", RunKind::Sync, save_log_export, {"filename", "content"});
  table.add("diagnose_python_env", RunKind::Sync,
            [server = settings.server](std::string venv_dir) { return diagnose_python_env(server, venv_dir); },
            {"venvDir"});
  table.add(
      "export_python_diagnostic_report", RunKind::Sync,
      [server = settings.server](std::string venv_dir) { return export_python_diagnostic_report(server, venv_dir); },
      {"venvDir"});
  table.add("export_diagnostic_bundle", RunKind::Sync, export_diagnostic_bundle,
            {"workspaceId", "systemInfoJson", "destPath"});
}

}  // namespace tallowick
