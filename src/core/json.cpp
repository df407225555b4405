#include "core/json.h"

#include <algorithm>
#include <cstdio>

namespace tallowick {
namespace {

// Builds a document like nlohmann's DOM parser; strict, it rejects repeated
// keys, otherwise the last one wins.
class DocumentBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit DocumentBuilder(bool strict) : strict_(strict) {}
  Json root;
  std::string error;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Json& object = *stack_.back();
    if (strict_ && object.contains(k)) {
      error = "duplicate key `" + k + "`";
      return false;
    }
    slot_ = &object[k];
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    std::string what = e.what();
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    if (const auto pos = what.find("] "); what.rfind("[json.exception", 0) == 0 && pos != std::string::npos)
      what.erase(0, pos + 2);
    error = std::move(what);
    return false;
  }

 private:
  bool strict_;
  std::vector<Json*> stack_;
  Json* slot_ = nullptr;

  Json* place(Json&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(Json&& container) {
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
};

std::string dump(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string format_float(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  std::string s = buf;
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

Result<Json> parse_json(std::string_view text, bool strict) {
  // The library would skip a byte-order mark; JSON text has none.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  DocumentBuilder builder(strict);
  const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder,
                                      nlohmann::detail::input_format_t::json, true);
  if (!parsed) return fail(builder.error.empty() ? "invalid JSON" : builder.error);
  return std::move(builder.root);
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text) { return parse_json(text, true); }
Result<Json> parse_json_lenient(std::string_view text) { return parse_json(text, false); }

std::string to_json_text(const Json& value) { return dump(value, -1); }
std::string to_pretty_json_text(const Json& value) { return dump(value, 2); }

Json with_sorted_keys(Json value) {
  if (value.is_array()) {
    for (Json& element : value) element = with_sorted_keys(std::move(element));
  } else if (value.is_object()) {
    std::vector<std::pair<std::string, Json>> members;
    members.reserve(value.size());
    for (auto& [key, member] : value.items()) members.emplace_back(key, with_sorted_keys(std::move(member)));
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json sorted = Json::object();
    for (auto& [key, member] : members) sorted.emplace(std::move(key), std::move(member));
    return sorted;
  }
  return value;
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + format_float(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + dump(value, -1);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "binary data";
  }
}

std::string invalid_type_text(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

Result<void> from_json_value(const Json& j, std::string& out) {
  if (!j.is_string()) return fail(invalid_type_text(j, "a string"));
  out = j.get<std::string>();
  return ok();
}

Result<void> from_json_value(const Json& j, bool& out) {
  if (!j.is_boolean()) return fail(invalid_type_text(j, "a boolean"));
  out = j.get<bool>();
  return ok();
}

Result<void> from_json_value(const Json& j, double& out) {
  if (!j.is_number()) return fail(invalid_type_text(j, "f64"));
  out = j.get<double>();
  return ok();
}

Result<void> from_json_value(const Json& j, Json& out) {
  out = j;
  return ok();
}

namespace json_detail {

std::string invalid_integer_text(const Json& j, const char* expected) {
  if (!j.is_number_integer()) return invalid_type_text(j, expected);
  return "invalid value: " + describe_json_value(j) + ", expected " + expected;
}

std::string missing_field_text(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string invalid_length_text(std::size_t got, std::string_view record, std::size_t fields) {
  return "invalid length " + std::to_string(got) + ", expected struct " + std::string(record) + " with " +
         std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

std::string too_many_elements_text(std::size_t got) {
  return "invalid length " + std::to_string(got) + ", expected fewer elements in array";
}

}  // namespace json_detail
}  // namespace tallowick
