// The report of the Python diagnosis: the server's own diagnosis when it
// answers, the desktop's short report when it does not.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace tallowick {

struct DiagnosticCheck {
  std::string id;
  std::string title;
  std::string status;  // "pass", "fail", "warn"; a server's text as it came
  std::string code;
  std::vector<std::string> evidence;
  bool auto_fix = false;
  std::optional<std::string> fix_hint;

  Json to_json() const;
};

struct DiagnosticEnvironment {
  std::string platform;
  std::optional<std::string> bundled_python_path;
  std::optional<std::string> tallowick_version;

  Json to_json() const;
};

struct DiagnosticReport {
  std::string summary;
  std::vector<DiagnosticCheck> contracts;
  DiagnosticEnvironment environment;
  std::string trace_id;
  std::string generated_at;

  Json to_json() const;
};

// The server's answer to /api/diagnostics as a report, every member that is
// missing or of another type at its default; trace id and time stay empty.
DiagnosticReport build_diagnostic_report(const Json& answer);

// The checks whose status is exactly "fail".
std::vector<DiagnosticCheck> collect_failed_checks(const std::vector<DiagnosticCheck>& checks);

// The string elements of a JSON array, in order; anything else is skipped.
std::vector<std::string> collect_json_string_items(const Json& array);

}  // namespace tallowick
