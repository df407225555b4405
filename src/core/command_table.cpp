/*
 * Builds the decoding error texts and payload lookups that the command table's argument decoders
 * call, names run and argument kinds for the protocol listing, and stores rows in a map keyed by
 * command name. Because the map is ordered, find does a heterogeneous lookup by string_view, and
 * describe and names both walk rows in name order.
 */
#include "core/command_table.h"

#include <charconv>
#include <stdexcept>

namespace tallowick {
namespace command_detail {

std::string decoding_error(std::string_view key, std::string_view command, std::string_view cause) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(cause);
}

std::string path_holds_nul_error(std::string_view key, std::string_view command) {
  return decoding_error(key, command, "a path cannot hold a NUL character");
}

std::string missing_key_cause(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload_cause(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

// A bytes payload fails; a JSON payload that is not an object yields nullptr, so required
// arguments report a missing key and optional ones come out empty.
Result<const Json*> lookup(const Invocation& inv, std::string_view key) {
  if (std::holds_alternative<RawPayload>(inv.payload)) return fail(bytes_payload_cause(inv.command, key));
  const Json& payload = std::get<Json>(inv.payload);
  if (!payload.is_object()) return static_cast<const Json*>(nullptr);
  const auto it = payload.find(std::string(key));
  return it == payload.end() ? nullptr : &*it;
}

Result<Channel> decode_channel(const Json& value, const ChannelSender& sender) {
  constexpr std::string_view prefix = "__CHANNEL__:";
  constexpr std::string_view expected = "a string of the form \"__CHANNEL__:<number>\"";
  if (!value.is_string()) return fail(invalid_type_text(value, expected));
  const std::string& text = value.get_ref<const std::string&>();
  std::uint64_t id = 0;
  // Needs the prefix and at least one character after it: "__CHANNEL__:42" gives id 42, while
  // "__CHANNEL__:", "__CHANNEL__:42x" and "__CHANNEL__:-1" fall through to the error because
  // from_chars must consume every remaining character as an unsigned number.
  if (text.rfind(prefix, 0) == 0 && text.size() > prefix.size()) {
    const char* first = text.data() + prefix.size();
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, id);
    if (ec == std::errc() && end == last) return Channel{id, sender};
  }
  return fail("invalid value: " + describe_json_value(value) + ", expected " + std::string(expected));
}

}  // namespace command_detail

std::string_view run_kind_name(RunKind run) {
  switch (run) {
    case RunKind::Sync: return "sync";
    case RunKind::Async: return "async";
    case RunKind::AsyncBlocking: return "async_blocking";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

std::string_view arg_kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text: return "text";
    case ArgKind::OptionalText: return "optional_text";
    case ArgKind::Boolean: return "boolean";
    case ArgKind::Port: return "port";
    case ArgKind::OptionalCount: return "optional_count";
    case ArgKind::TextList: return "text_list";
    case ArgKind::EnvEntryList: return "env_entry_list";
    case ArgKind::OptionalHeaderMap: return "optional_header_map";
    case ArgKind::EventChannel: return "event_channel";
    case ArgKind::ApplicationHandle: return "application_handle";
    case ArgKind::CallingWindow: return "calling_window";
  }
  return "?";
}

void CommandTable::add(CommandSpec spec) {
  // The name is copied first because spec is moved into the map; a duplicate leaves the first row
  // in place and throws.
  const std::string name = spec.name;
  if (!rows_.emplace(name, std::move(spec)).second) throw std::logic_error("command " + name + " registered twice");
}

const CommandSpec* CommandTable::find(std::string_view name) const {
  const auto it = rows_.find(name);
  return it == rows_.end() ? nullptr : &it->second;
}

Json CommandTable::describe() const {
  Json rows = Json::array();
  Json records = Json::object();
  for (const auto& [name, spec] : rows_) {
    Json args = Json::array();
    for (const auto& arg : spec.args) {
      Json a = Json::object();
      // Handle and window arguments have an empty key, so they get no "key" member.
      if (!arg.key.empty()) a["key"] = arg.key;
      a["kind"] = arg_kind_name(arg.kind);
      args.push_back(std::move(a));
    }
    rows.push_back({{"name", name},
                    {"run", run_kind_name(spec.run)},
                    {"args", std::move(args)},
                    {"result", spec.result},
                    {"fails", spec.fails}});
    // Record shapes from all rows merge into one object; where two rows name the same record, the
    // row later in name order wins.
    for (const auto& [record, shape] : spec.records.items()) records[record] = shape;
  }
  return {{"commands", std::move(rows)}, {"records", std::move(records)}};
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(rows_.size());
  for (const auto& [name, spec] : rows_) out.push_back(name);
  return out;
}

}  // namespace tallowick
