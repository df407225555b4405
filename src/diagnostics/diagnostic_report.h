// The report of the Python diagnosis: the server's own diagnosis when it
// answers, the desktop's short report when it does not.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json_record.h"

namespace tallowick {

struct DiagnosticCheck {
  std::string id;
  std::string title;
  std::string status;  // "pass", "fail", "warn"; a server's text as it came
  std::string code;
  std::vector<std::string> evidence;
  bool auto_fix = false;
  std::optional<std::string> fix_hint;

  static constexpr std::string_view json_name = "DiagnosticCheck";
  static constexpr auto json_fields() {
    return std::tuple{field("id", &DiagnosticCheck::id),
                      field("title", &DiagnosticCheck::title),
                      field("status", &DiagnosticCheck::status),
                      field("code", &DiagnosticCheck::code),
                      field("evidence", &DiagnosticCheck::evidence),
                      field("autoFix", &DiagnosticCheck::auto_fix),
                      field("fixHint", &DiagnosticCheck::fix_hint)};
  }
};

struct DiagnosticEnvironment {
  std::string platform;
  std::optional<std::string> bundled_python_path;
  std::optional<std::string> tallowick_version;

  static constexpr std::string_view json_name = "DiagnosticEnvironment";
  static constexpr auto json_fields() {
    return std::tuple{field("platform", &DiagnosticEnvironment::platform),
                      field("bundledPythonPath", &DiagnosticEnvironment::bundled_python_path),
                      field("tallowickVersion", &DiagnosticEnvironment::tallowick_version)};
  }
};

struct DiagnosticReport {
  std::string summary;
  std::vector<DiagnosticCheck> contracts;
  DiagnosticEnvironment environment;
  std::string trace_id;
  std::string generated_at;

  static constexpr std::string_view json_name = "DiagnosticReport";
  static constexpr auto json_fields() {
    return std::tuple{field("summary", &DiagnosticReport::summary),
                      field("contracts", &DiagnosticReport::contracts),
                      field("environment", &DiagnosticReport::environment),
                      field("traceId", &DiagnosticReport::trace_id),
                      field("generatedAt", &DiagnosticReport::generated_at)};
  }
};

// The server's answer to /api/diagnostics as a report, every member that is
// missing or of another type at its default; trace id and time stay empty.
DiagnosticReport build_diagnostic_report(const Json& answer);

// The checks whose status is exactly "fail".
std::vector<DiagnosticCheck> collect_failed_checks(const std::vector<DiagnosticCheck>& checks);

// The string elements of a JSON array, in order; anything else is skipped.
std::vector<std::string> collect_json_string_items(const Json& array);

}  // namespace tallowick
