// The Python diagnosis: the current workspace's server asked for its own
// diagnosis, or the desktop's short report when it cannot answer.
#pragma once

#include <string>

#include "core/result.h"
#include "diagnostics/diagnostic_report.h"
#include "python_env/bundled_server.h"

namespace tallowick {

// Never fails; changes nothing. Asks `/api/diagnostics` of the current
// workspace's port (a 2 s connection probe first, then at most two GETs of
// 6 s each, 1.5 s apart) unless a fresh heartbeat says the server is still
// starting. What went wrong on the way goes to standard error as
// "[diagnose] …" lines. Without a server the report checks the runtime of
// `server`. `venv_dir` is not used.
DiagnosticReport diagnose_python_env(const BundledServer& server, const std::string& venv_dir);

// Runs the diagnosis and writes the report as two-space indented JSON to
// `<root>/runtime/reports/python-diagnostic-<traceId>.json`; answers the
// path. Errors: "创建报告目录失败: {}", "写入报告失败: {}".
Result<std::string> export_python_diagnostic_report(const BundledServer& server, const std::string& venv_dir);

}  // namespace tallowick
