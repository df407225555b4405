#include "diagnostics/commands.h"

#include "diagnostics/diagnostic_bundle.h"
#include "diagnostics/environment_check.h"
#include "diagnostics/environment_cleanup.h"
#include "diagnostics/interface_logs.h"
#include "diagnostics/python_diagnosis.h"

namespace tallowick {

void register_diagnostics_commands(CommandTable& table, std::string app_version) {
  table.add("check_environment", RunKind::Sync, [app_version]() { return check_environment(app_version); }, {});
  table.add("export_env_backup", RunKind::Sync, export_env_backup, {"workspaceId", "destPath"});
  table.add("cleanup_old_environment", RunKind::Sync, cleanup_old_environment, {"cleanVenv", "cleanRuntime"});
  table.add("factory_reset", RunKind::Sync, factory_reset, {});
  table.add("append_frontend_log", RunKind::Sync, append_frontend_log, {"lines"});
  table.add("start_onboarding_log", RunKind::Sync, start_onboarding_log, {"dateLabel"});
  table.add("append_onboarding_log", RunKind::Sync, append_onboarding_log, {"logPath", "line"});
  table.add("append_onboarding_log_lines", RunKind::Sync, append_onboarding_log_lines, {"logPath", "lines"});
  table.add("save_log_export", RunKind::Sync, save_log_export, {"filename", "content"});
  table.add("diagnose_python_env", RunKind::Sync, diagnose_python_env, {"venvDir"});
  table.add("export_python_diagnostic_report", RunKind::Sync, export_python_diagnostic_report, {"venvDir"});
  table.add("export_diagnostic_bundle", RunKind::Sync, export_diagnostic_bundle,
            {"workspaceId", "systemInfoJson", "destPath"});
}

}  // namespace tallowick
