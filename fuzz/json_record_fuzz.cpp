// The JSON reader and the strict record reader: nothing they are given may
// crash them, every document read writes out as JSON that reads back the same,
// and so does every record accepted.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json_record.h"

namespace {

using namespace tallowick;

struct Member {
  std::string id;
  std::string name;
  static constexpr std::string_view json_name = "Member";
  static constexpr auto json_fields() { return std::tuple{field("id", &Member::id), field("name", &Member::name)}; }
};

struct Record {
  std::uint32_t config_version = 1;
  std::optional<std::string> current;
  std::vector<Member> members;
  std::optional<bool> flag;
  double timestamp = 0;
  std::uint16_t port = 0;
  static constexpr std::string_view json_name = "Record";
  static constexpr auto json_fields() {
    constexpr auto may_lack = Presence::Optional;
    return std::tuple{field("configVersion", &Record::config_version, may_lack),
                      field("current", &Record::current, may_lack), field("members", &Record::members, may_lack),
                      field("flag", &Record::flag, may_lack), field("timestamp", &Record::timestamp),
                      field("port", &Record::port, may_lack)};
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
  const std::string written = to_pretty_json_text(to_json_value(*record));
  auto again = parse_record<Record>(written);
  if (!again || to_json_text(to_json_value(*again)) != to_json_text(to_json_value(*record))) __builtin_trap();
  return 0;
}
