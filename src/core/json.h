// JSON for the program's files and answers.
//
// Reading is strict: a repeated key anywhere, or anything but white space
// after the value, rejects the text, and so does nesting deeper than
// kMaxJsonDepth arrays and objects, so that every walk of a parsed document
// (writing, comparing, copying, sorting) may recurse without running out of
// stack. Records are read field by field with read_record: unknown keys are
// skipped, missing required keys and wrong types are rejected, and the record
// may also be written as an array of its fields in declaration order. Writing
// never throws: invalid UTF-8 is replaced.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace tallowick {

using Json = nlohmann::ordered_json;

inline constexpr std::size_t kMaxJsonDepth = 512;

Result<Json> parse_json_strict(std::string_view text);
// As parse_json_strict, but a repeated key is no error: its last value wins
// (for answers of outside servers, which JSON allows to repeat keys).
Result<Json> parse_json_lenient(std::string_view text);

// Compact (no white space) and pretty (two-space indent, no final line end).
std::string to_json_text(const Json& value);
std::string to_pretty_json_text(const Json& value);

// The value with the members of every object, at any depth, in ascending
// byte order of their keys.
Json with_sorted_keys(Json value);

// A value as type errors name it: `string "x"`, "integer `5`", "map", ...
std::string describe_json_value(const Json& value);
// "invalid type: <described value>, expected <expected>".
std::string invalid_type_text(const Json& value, std::string_view expected);

// ---- value conversions -----------------------------------------------------

Result<void> from_json_value(const Json& j, std::string& out);
Result<void> from_json_value(const Json& j, bool& out);
Result<void> from_json_value(const Json& j, double& out);
Result<void> from_json_value(const Json& j, Json& out);

// A record that lists its fields (core/json_record.h), declared here so that
// the readers of lists, optional values and records below find it.
template <class R>
concept JsonRecord = requires {
  { R::json_name } -> std::convertible_to<std::string_view>;
  R::json_fields();
};
template <JsonRecord R>
Result<void> from_json_value(const Json& j, R& out);

namespace json_detail {
template <class T>
constexpr const char* integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}
std::string invalid_integer_text(const Json& j, const char* expected);
}  // namespace json_detail

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
Result<void> from_json_value(const Json& j, T& out) {
  const char* name = json_detail::integer_name<T>();
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return fail(json_detail::invalid_integer_text(j, name));
    out = static_cast<T>(v);
    return ok();
  }
  if (j.is_number_integer()) {
    const auto v = j.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      return fail(json_detail::invalid_integer_text(j, name));
    } else {
      if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return fail(json_detail::invalid_integer_text(j, name));
      out = static_cast<T>(v);
      return ok();
    }
  }
  return fail(invalid_type_text(j, name));
}

// The two containers may hold each other: both are declared before either.
template <class T>
Result<void> from_json_value(const Json& j, std::vector<T>& out);
template <class T>
Result<void> from_json_value(const Json& j, std::optional<T>& out);

template <class T>
Result<void> from_json_value(const Json& j, std::vector<T>& out) {
  if (!j.is_array()) return fail(invalid_type_text(j, "a sequence"));
  std::vector<T> items;
  items.reserve(j.size());
  for (const Json& element : j) {
    T value{};
    auto r = from_json_value(element, value);
    if (!r) return r;
    items.push_back(std::move(value));
  }
  out = std::move(items);
  return ok();
}

template <class T>
Result<void> from_json_value(const Json& j, std::optional<T>& out) {
  if (j.is_null()) {
    out.reset();
    return ok();
  }
  T value{};
  auto r = from_json_value(j, value);
  if (!r) return r;
  out = std::move(value);
  return ok();
}

// ---- records ---------------------------------------------------------------

// One field of a record: its key, where it goes, and whether it must be
// present. An optional field that is absent keeps the value `out` already has.
template <class T>
struct Field {
  std::string_view key;
  T* out;
  bool required;
};

template <class T>
Field<T> required_field(std::string_view key, T& out) {
  return {key, &out, true};
}
template <class T>
Field<T> optional_field(std::string_view key, T& out) {
  return {key, &out, false};
}

namespace json_detail {
std::string missing_field_text(std::string_view key);
std::string invalid_length_text(std::size_t got, std::string_view record, std::size_t fields);
std::string too_many_elements_text(std::size_t got);
}  // namespace json_detail

// Reads `value` (an object, or an array of the fields in order) into fields.
template <class... T>
Result<void> read_record(const Json& value, std::string_view record_name, Field<T>... fields) {
  constexpr std::size_t count = sizeof...(T);
  Result<void> result = ok();
  if (value.is_object()) {
    auto one = [&](auto& field) {
      if (!result) return;
      auto it = value.find(std::string(field.key));
      if (it == value.end()) {
        if (field.required) result = fail(json_detail::missing_field_text(field.key));
        return;
      }
      result = from_json_value(*it, *field.out);
    };
    (one(fields), ...);
    return result;
  }
  if (value.is_array()) {
    if (value.size() > count) return fail(json_detail::too_many_elements_text(value.size()));
    std::size_t index = 0;
    auto one = [&](auto& field) {
      const std::size_t i = index++;
      if (!result) return;
      if (i >= value.size()) {
        if (field.required)
          result = fail(json_detail::invalid_length_text(value.size(), record_name, count));
        return;
      }
      result = from_json_value(value[i], *field.out);
    };
    (one(fields), ...);
    return result;
  }
  return fail(invalid_type_text(value, "struct " + std::string(record_name)));
}

// Parses text strictly and reads it as the record T (core/json_record.h).
template <class T>
Result<T> parse_record(std::string_view text) {
  auto json = parse_json_strict(text);
  if (!json) return fail(std::move(json).error());
  T value{};
  auto read = from_json_value(*json, value);
  if (!read) return fail(std::move(read).error());
  return value;
}

}  // namespace tallowick
