#include "core/json.h"

#include <algorithm>
#include <cstdio>
#include <type_traits>
#include <unordered_map>

namespace tallowick {
namespace {

// The most of the token being read that a parse error quotes.
constexpr std::size_t kQuotedTokenBytes = 64;

// Builds a document like nlohmann's DOM parser; strict, it rejects repeated
// keys, otherwise the last one wins. The members of an object are collected
// apart and moved into it once its size is known: the object's own storage
// would copy every member, at every depth, each time it grows.
class DocumentBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit DocumentBuilder(bool strict) : strict_(strict) {}
  Json root;
  std::string error;
  bool too_deep = false;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Frame& frame = stack_.back();
    if (strict_ && frame.positions.contains(k)) {
      error = "duplicate key `" + k + "`";
      return false;
    }
    frame.key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception& e) override {
    std::string what = e.what();
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    if (const auto pos = what.find("] "); what.rfind("[json.exception", 0) == 0 && pos != std::string::npos)
      what.erase(0, pos + 2);
    // The library quotes the whole token it was reading: a string that never
    // closes would put the rest of the document, megabytes of it, into the
    // error text.
    if (token.size() > kQuotedTokenBytes) {
      const std::string quoted = "last read: '" + token + "'";
      if (const auto at = what.find(quoted); at != std::string::npos) {
        std::size_t cut = kQuotedTokenBytes;
        while (cut > 0 && (static_cast<unsigned char>(token[cut]) & 0xC0) == 0x80) --cut;
        what.replace(at, quoted.size(), "last read: '" + token.substr(0, cut) + "...'");
      }
    }
    error = std::move(what);
    return false;
  }

 private:
  // An open array, or an open object with its members so far.
  struct Frame {
    bool is_object = false;
    Json array;
    std::vector<std::pair<std::string, Json>> members;
    std::unordered_map<std::string, std::size_t> positions;  // key -> index in members
    std::string key;                                          // of the value that comes next
  };
  static_assert(std::is_nothrow_move_constructible_v<Frame>);

  bool strict_;
  std::vector<Frame> stack_;

  bool put(Json&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return true;
    }
    Frame& frame = stack_.back();
    if (!frame.is_object) {
      frame.array.push_back(std::move(v));
      return true;
    }
    if (auto [at, added] = frame.positions.try_emplace(frame.key, frame.members.size()); !added) {
      frame.members[at->second].second = std::move(v);  // the last of repeated keys wins
      return true;
    }
    frame.members.emplace_back(std::move(frame.key), std::move(v));
    return true;
  }
  bool open(bool is_object) {
    if (stack_.size() == kMaxJsonDepth) {
      too_deep = true;
      return false;
    }
    Frame& frame = stack_.emplace_back();
    frame.is_object = is_object;
    if (!is_object) frame.array = Json::array();
    return true;
  }
  bool close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    if (!frame.is_object) return put(std::move(frame.array));
    Json object = Json::object();
    auto& storage = object.get_ref<Json::object_t&>();
    storage.reserve(frame.members.size());
    for (auto& [key, value] : frame.members) storage.emplace_back(std::move(key), std::move(value));
    return put(std::move(object));
  }
};

// Where `text` opens its first value nested deeper than the limit, as the
// parser's error texts name places. Only asked once the parser has accepted
// everything before that point, so counting brackets outside strings finds it.
std::string too_deep_text(std::string_view text) {
  std::size_t depth = 0, line = 1, column = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    ++column;
    if (c == '\n') {
      ++line;
      column = 0;
    }
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) break;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
         ": nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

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
  if (builder.too_deep) return fail(too_deep_text(text));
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
    // Appended in order: the keys are distinct already, and the object's own
    // insert would look each one up among those before it.
    Json sorted = Json::object();
    auto& storage = sorted.get_ref<Json::object_t&>();
    storage.reserve(members.size());
    for (auto& [key, member] : members) storage.emplace_back(std::move(key), std::move(member));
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
