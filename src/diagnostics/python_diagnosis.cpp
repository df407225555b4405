/*
 * Builds the Python diagnosis for the current workspace. It reads the workspace's port and
 * heartbeat, then chooses one of four outcomes in order: a short "starting" report when a fresh
 * heartbeat shows the server still starting and not yet HTTP-ready; the server's own report when
 * ask_server gets one; an "API unreachable" warning when a fresh heartbeat says HTTP is ready;
 * otherwise the bundled-runtime check plus an offline warning. Every outcome is stamped afterwards
 * with a trace id and a time. The export runs the same diagnosis and writes it as indented JSON
 * named after the trace id.
 */
#include "diagnostics/python_diagnosis.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include "backend/heartbeat.h"
#include "backend/service_start.h"
#include "core/clock.h"
#include "core/stderr.h"
#include "core/text.h"
#include "platform/file_io.h"
#include "platform/http_client.h"
#include "platform/net.h"
#include "platform/system_info.h"
#include "python_env/bundled_server.h"
#include "root/app_state.h"
#include "root/data_root.h"
#include "root/workspace_files.h"
#include "server_api/server_port.h"
#include "server_api/server_requests.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A heartbeat at most 30 s old is fresh; one 31 s old counts for nothing.
constexpr double kFreshHeartbeatSecs = 30;
constexpr int kAttempts = 2;

// The shipped server's executable and runtime folder.
DiagnosticCheck bundled_runtime_check(const BundledServer& server) {
  // Both paths must exist for a pass; each missing one adds its own evidence line.
  const fs::path exe = shipped_server_path(server);
  const fs::path runtime = bundled_runtime_home(server);
  const bool has_exe = platform::path_exists(exe);
  const bool has_runtime = platform::path_exists(runtime);
  if (has_exe && has_runtime) {
    return {"C1_BUNDLED_RUNTIME", "内置运行时", "pass", "RUNTIME_OK", {"binary: " + path_text(exe)}, false, std::nullopt};
  }
  DiagnosticCheck check{"C1_BUNDLED_RUNTIME", "内置运行时", "fail", "RUNTIME_MISSING", {}, false,
                        "请重装 Tallowick 以恢复内置运行时"};
  if (!has_exe) check.evidence.push_back("missing: " + path_text(exe));
  if (!has_runtime) check.evidence.push_back("missing: " + path_text(runtime));
  return check;
}

DiagnosticReport desktop_report(std::vector<DiagnosticCheck> checks) {
  DiagnosticReport report;
  // Only failed checks make the report broken. In the tests, a report whose checks are all pass or
  // warn is "healthy".
  report.summary = collect_failed_checks(checks).empty() ? "healthy" : "broken";
  report.contracts = std::move(checks);
  // Operating system and machine joined with a dash, such as "linux-x86_64".
  report.environment.platform = platform::os_name() + "-" + platform::machine_arch();
  return report;
}

// The server's own diagnosis, or none when it cannot be had.
std::optional<DiagnosticReport> ask_server(std::uint16_t port) {
  // A closed port ends the asking here, without any standard-error line.
  if (!platform::loopback_port_accepts(port, kDiagnosticsConnectTimeout)) return std::nullopt;
  const platform::HttpRequest request = diagnostics_request(port);
  std::string last_error;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // The pause comes only between attempts, so two failures take one pause.
    if (attempt > 0) std::this_thread::sleep_for(1500ms);
    platform::HttpResult result = platform::http_send(request);
    if (!result) {
      // A refusal after a successful probe means the server has gone away, so it is not retried.
      if (result.error().connection_refused) {
        eprint("[diagnose] connection refused on port " + std::to_string(port) + "\n");
        return std::nullopt;
      }
      last_error = result.error().message;
      continue;
    }
    const platform::HttpResponse& response = result.response();
    // A non-success status is retried; only the last attempt's error text is reported.
    if (!response.success()) {
      last_error = "HTTP " + response.status_text();
      continue;
    }
    auto answer = parse_json_lenient(response.body);
    if (!answer) {
      last_error = "json parse: " + answer.error();
      continue;
    }
    return build_diagnostic_report(*answer);
  }
  eprint("[diagnose] backend API unreachable after " + std::to_string(kAttempts) +
         " attempts (port=" + std::to_string(port) + "): " + last_error + "\n");
  return std::nullopt;
}

}  // namespace

DiagnosticReport diagnose_python_env(const BundledServer& server, const std::string& /*venv_dir*/) {
  // Milliseconds since the epoch, so the trace id carries 13 digits.
  const std::string trace_id = "pydiag-" + std::to_string(unix_millis());
  // Without a current workspace, the default port is asked and there is no heartbeat, so fresh is
  // false.
  std::uint16_t port = kDefaultServerPort;
  std::optional<HeartbeatData> beat;
  if (auto current = load_app_state().current_workspace_id) {
    port = workspace_api_port(*current);
    beat = read_heartbeat(*current);
  }
  // A timestamp in the future counts as fresh.
  const bool fresh = beat && heartbeat_age_secs(*beat) <= kFreshHeartbeatSecs;

  DiagnosticReport report;
  // With this branch first, a server still starting is neither probed nor asked.
  if (fresh && !beat->http_ready && (beat->phase == "starting" || beat->phase == "initializing")) {
    report = desktop_report({{"C0_BACKEND_STARTING", "后端服务", "warn", "BACKEND_STARTING",
                              {"phase: " + beat->phase + ", port " + std::to_string(port)}, false,
                              "后端正在启动，请稍后再试"}});
  } else if (auto answer = ask_server(port)) {
    report = std::move(*answer);
  } else if (fresh && beat->http_ready) {
    // Reached only when asking failed; a fresh, ready heartbeat means the process lives, so a
    // retry may succeed.
    report = desktop_report({{"C0_BACKEND_OFFLINE", "后端服务", "warn", "BACKEND_API_UNREACHABLE",
                              {"heartbeat ok, port " + std::to_string(port) + " API unreachable \u2014 retrying may help"},
                              false, "后端进程正在运行但 API 暂时不可达，请稍后重试"}});
  } else {
    // Without a server, the shipped runtime check decides whether the report is healthy or broken.
    report = desktop_report({bundled_runtime_check(server),
                             {"C0_BACKEND_OFFLINE", "后端服务", "warn", "BACKEND_NOT_RUNNING",
                              {"port " + std::to_string(port) + " unreachable"}, false,
                              "启动后端服务后可获得完整诊断信息"}});
  }
  // Stamped after the branches, so a report taken from the server also gets this call's trace id
  // and time.
  report.trace_id = trace_id;
  report.generated_at = std::to_string(unix_seconds());
  return report;
}

Result<std::string> export_python_diagnostic_report(const BundledServer& server, const std::string& venv_dir) {
  const DiagnosticReport report = diagnose_python_env(server, venv_dir);
  const fs::path reports = resolve_root_dir() / "runtime" / "reports";
  // The reports folder is created, with its parents, before the write; a file in its way makes
  // this fail.
  if (auto created = platform::create_dir_all(reports); !created) return fail("创建报告目录失败: " + created.error());
  const fs::path path = reports / ("python-diagnostic-" + report.trace_id + ".json");
  // The JSON is written without a trailing line feed.
  if (auto written = platform::write_file_atomic(path, to_pretty_json_text(to_json_value(report))); !written) {
    return fail("写入报告失败: " + written.error());
  }
  return path_text(path);
}

}  // namespace tallowick
