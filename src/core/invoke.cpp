#include "core/invoke.h"

namespace tallowick {

Json Answer::to_wire() const {
  Json wire = Json::object();
  wire["ok"] = ok;
  if (ok) {
    wire["value"] = value;
  } else {
    wire["error"] = value;
  }
  return wire;
}

Result<EnvEntry> EnvEntry::read_json(const Json& j) {
  EnvEntry e;
  auto r = read_record(j, "EnvEntry", required_field("key", e.key), required_field("value", e.value));
  if (!r) return fail(std::move(r).error());
  return e;
}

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

std::string command_not_found_text(const std::string& name) { return "Command " + name + " not found"; }

}  // namespace tallowick
