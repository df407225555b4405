/*
 * Reads header maps from a JSON object of strings and writes text maps as JSON objects.
 */
#include "core/json_record.h"

namespace tallowick {

// Fills a local list first, so a non-string value fails and leaves `out` untouched.
Result<void> from_json_value(const Json& j, HeaderMap& out) {
  if (!j.is_object()) return fail(invalid_type_text(j, "a map"));
  HeaderMap headers;
  for (const auto& [name, value] : j.items()) {
    if (!value.is_string()) return fail(invalid_type_text(value, "a string"));
    headers.emplace_back(name, value.get<std::string>());
  }
  out = std::move(headers);
  return ok();
}

Json to_json_value(const TextMap& texts) {
  Json j = Json::object();
  for (const auto& [name, value] : texts) j[name] = value;
  return j;
}

}  // namespace tallowick
