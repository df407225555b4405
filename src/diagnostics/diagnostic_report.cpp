/*
 * Turns the server's diagnosis JSON into a DiagnosticReport and filters its checks by status. Each
 * member is read only when it has the expected JSON type, and otherwise keeps a default.
 * build_diagnostic_report passes each element of the answer's checks array through check_from,
 * which relies on string_member and collect_json_string_items. collect_failed_checks then works on
 * the resulting vector.
 */
#include "diagnostics/diagnostic_report.h"

namespace tallowick {
namespace {

// The member `key` of an object when it is a string.
std::optional<std::string> string_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

DiagnosticCheck check_from(const Json& element) {
  DiagnosticCheck check;
  check.id = string_member(element, "id").value_or("");
  check.title = string_member(element, "title").value_or("");
  // A missing or non-string status counts as "pass". So an element that is not an object, such as
  // the number 5 inside checks, still yields a check with an empty id and status "pass".
  check.status = string_member(element, "status").value_or("pass");
  check.code = string_member(element, "code").value_or("");
  if (element.is_object()) {
    if (auto it = element.find("evidence"); it != element.end()) check.evidence = collect_json_string_items(*it);
    if (auto it = element.find("autoFix"); it != element.end() && it->is_boolean()) check.auto_fix = it->get<bool>();
  }
  check.fix_hint = string_member(element, "fixHint");
  return check;
}

}  // namespace

DiagnosticReport build_diagnostic_report(const Json& answer) {
  DiagnosticReport report;
  report.summary = string_member(answer, "summary").value_or("healthy");
  if (answer.is_object()) {
    if (auto it = answer.find("checks"); it != answer.end() && it->is_array()) {
      // Every element becomes a check, in array order; no element is dropped for being malformed.
      for (const auto& element : *it) report.contracts.push_back(check_from(element));
    }
    if (auto it = answer.find("environment"); it != answer.end()) {
      report.environment.platform = string_member(*it, "platform").value_or("");
      report.environment.tallowick_version = string_member(*it, "tallowickVersion");
    }
  }
  return report;
}

std::vector<DiagnosticCheck> collect_failed_checks(const std::vector<DiagnosticCheck>& checks) {
  std::vector<DiagnosticCheck> failed;
  for (const auto& check : checks) {
    if (check.status == "fail") failed.push_back(check);
  }
  return failed;
}

std::vector<std::string> collect_json_string_items(const Json& array) {
  std::vector<std::string> items;
  if (!array.is_array()) return items;
  for (const auto& item : array) {
    if (item.is_string()) items.push_back(item.get<std::string>());
  }
  return items;
}

}  // namespace tallowick
