// The JSON reader and the strict record reader: nothing they are given may
// crash them, every document read writes out as JSON that reads back the same,
// and so does every record accepted.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.h"

namespace {

using namespace tallowick;

struct Member {
  std::string id;
  std::string name;
  static Result<Member> read_json(const Json& j) {
    Member m;
    auto r = read_record(j, "Member", required_field("id", m.id), required_field("name", m.name));
    if (!r) return fail(std::move(r).error());
    return m;
  }
};

struct Record {
  std::uint32_t config_version = 1;
  std::optional<std::string> current;
  std::vector<Member> members;
  std::optional<bool> flag;
  double timestamp = 0;
  std::uint16_t port = 0;
  static Result<Record> read_json(const Json& j) {
    Record r;
    auto ok = read_record(j, "Record", optional_field("configVersion", r.config_version),
                          optional_field("current", r.current), optional_field("members", r.members),
                          optional_field("flag", r.flag), required_field("timestamp", r.timestamp),
                          optional_field("port", r.port));
    if (!ok) return fail(std::move(ok).error());
    return r;
  }
  Json to_json() const {
    Json list = Json::array();
    for (const auto& m : members) list.push_back({{"id", m.id}, {"name", m.name}});
    return {{"configVersion", config_version}, {"current", current ? Json(*current) : Json(nullptr)},
            {"members", list}, {"flag", flag ? Json(*flag) : Json(nullptr)}, {"timestamp", timestamp},
            {"port", port}};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Every walk of a document the reader accepts, at any depth it accepts:
  // copying, comparing, sorting, writing and reading back.
  if (auto document = parse_json_lenient(text)) {
    const Json copy = *document;
    const std::string sorted = to_json_text(with_sorted_keys(copy));
    auto again = parse_json_strict(to_pretty_json_text(*document));
    if (!again || *again != copy || to_json_text(with_sorted_keys(*again)) != sorted) __builtin_trap();
  }
  auto record = parse_record<Record>(text);
  if (!record) return 0;
  const std::string written = to_pretty_json_text(record->to_json());
  auto again = parse_record<Record>(written);
  if (!again || to_json_text(again->to_json()) != to_json_text(record->to_json())) __builtin_trap();
  return 0;
}
