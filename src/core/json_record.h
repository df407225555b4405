// JSON records: a record lists its fields once, and its reader, its writer and
// the description of its shape in the protocol listing all come from that
// list.
//
//   struct ServiceLogTail {
//     std::string path;
//     std::string content;
//     bool truncated = false;
//
//     static constexpr std::string_view json_name = "ServiceLogTail";
//     static constexpr auto json_fields() {
//       return std::tuple{field("path", &ServiceLogTail::path), field("content", &ServiceLogTail::content),
//                         field("truncated", &ServiceLogTail::truncated)};
//     }
//   };
//
// Written, a record has every field, in list order; an empty optional is
// null. Read, it follows read_record: unknown keys skipped, repeated keys and
// wrong types rejected, the array form accepted; a field marked
// Presence::Optional may be absent and then keeps the record's default.
#pragma once

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.h"

namespace tallowick {

enum class Presence { Required, Optional };

template <class R, class T>
struct RecordField {
  using value_type = T;
  std::string_view key;
  T R::*member;
  Presence presence;
};

template <class R, class T>
constexpr RecordField<R, T> field(std::string_view key, T R::*member, Presence presence = Presence::Required) {
  return {key, member, presence};
}

// HTTP header names and values, in the order they were given; read from a
// JSON object of texts.
using HeaderMap = std::vector<std::pair<std::string, std::string>>;
Result<void> from_json_value(const Json& j, HeaderMap& out);
// Texts by name, written as a JSON object in name order.
using TextMap = std::map<std::string, std::string>;

// ---- writing ------------------------------------------------------------------

inline Json to_json_value(const Json& v) { return v; }
inline Json to_json_value(const std::string& v) { return Json(v); }
inline Json to_json_value(bool v) { return Json(v); }
// JSON has no infinity or NaN: such a number is written as null.
inline Json to_json_value(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }
Json to_json_value(const TextMap& texts);
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
Json to_json_value(T v) {
  return Json(v);
}
template <class T>
Json to_json_value(const std::optional<T>& v);
template <class T>
Json to_json_value(const std::vector<T>& items);
template <JsonRecord R>
Json to_json_value(const R& record);

template <class T>
Json to_json_value(const std::optional<T>& v) {
  return v ? to_json_value(*v) : Json(nullptr);
}
template <class T>
Json to_json_value(const std::vector<T>& items) {
  Json array = Json::array();
  for (const auto& item : items) array.push_back(to_json_value(item));
  return array;
}
template <JsonRecord R>
Json to_json_value(const R& record) {
  Json j = Json::object();
  std::apply([&](const auto&... f) { ((j[std::string(f.key)] = to_json_value(record.*f.member)), ...); },
             R::json_fields());
  return j;
}

// ---- reading ------------------------------------------------------------------

template <JsonRecord R>
Result<void> from_json_value(const Json& j, R& out) {
  R record{};
  auto read = std::apply(
      [&](const auto&... f) {
        return read_record(j, R::json_name,
                           Field<std::remove_reference_t<decltype(record.*f.member)>>{
                               f.key, &(record.*f.member), f.presence == Presence::Required}...);
      },
      R::json_fields());
  if (!read) return read;
  out = std::move(record);
  return ok();
}

// ---- shape --------------------------------------------------------------------

namespace json_record_detail {
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_vector = false;
template <class T>
inline constexpr bool is_vector<std::vector<T>> = true;
}  // namespace json_record_detail

// The type of a value as the protocol listing (and TypeScript) writes it:
// "string", "boolean", "number", "JsonObject", "HeaderMap" (an object of
// texts), a record's name, "T[]", "T | null".
template <class T>
std::string json_type_name() {
  using namespace json_record_detail;
  if constexpr (JsonRecord<T>) {
    return std::string(T::json_name);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "number";
  } else if constexpr (std::is_same_v<T, Json>) {
    return "JsonObject";
  } else if constexpr (std::is_same_v<T, TextMap>) {
    return "HeaderMap";
  } else if constexpr (is_optional<T>) {
    return json_type_name<typename T::value_type>() + " | null";
  } else if constexpr (is_vector<T>) {
    const std::string element = json_type_name<typename T::value_type>();
    return element.find(' ') == std::string::npos ? element + "[]" : "(" + element + ")[]";
  } else {
    static_assert(!sizeof(T), "no JSON type for this value");
  }
}

// Adds to `shapes` every record that a value of type T holds, at any depth,
// as "<name>": [["key", "type"], ...].
template <class T>
void add_record_shapes(Json& shapes) {
  using namespace json_record_detail;
  if constexpr (JsonRecord<T>) {
    Json fields = Json::array();
    std::apply(
        [&]<class... F>(const F&... f) {
          (fields.push_back(Json::array({f.key, json_type_name<typename F::value_type>()})), ...);
          (add_record_shapes<typename F::value_type>(shapes), ...);
        },
        T::json_fields());
    shapes[std::string(T::json_name)] = std::move(fields);
  } else if constexpr (is_optional<T> || is_vector<T>) {
    add_record_shapes<typename T::value_type>(shapes);
  }
}

}  // namespace tallowick
