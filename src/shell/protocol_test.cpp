// The protocol between the interface and the program is the checked-in
// listing src/shell/protocol.json: the interface's types are generated from
// it, so every command the table registers must match its row exactly (name,
// run kind, argument keys and kinds in order, result type, whether it can
// fail), every record its results hold must have the listed shape, and every
// listed command must be in the table.
#include <gtest/gtest.h>

#include <map>

#include "core/json.h"
#include "shell/command_registry.h"
#include "testing/fixtures.h"

namespace tallowick {
namespace {

Json load_listing() {
  auto listing = parse_json_strict(testing::read_text(testing::source_dir() / "src" / "shell" / "protocol.json"));
  EXPECT_TRUE(listing) << listing.error();
  return listing ? *listing : Json::object();
}

// A listing row in the form CommandTable::describe writes.
Json table_form(const Json& row) {
  Json args = Json::array();
  for (const Json& arg : row.at("args")) {
    Json a = Json::object();
    if (arg.contains("key")) a["key"] = arg["key"];
    a["kind"] = arg.at("kind");
    args.push_back(std::move(a));
  }
  return {{"name", row.at("name")},
          {"run", row.at("run")},
          {"args", std::move(args)},
          {"result", row.at("result")},
          {"fails", row.at("fails")}};
}

TEST(Protocol, EveryRegisteredCommandMatchesItsListedRow) {
  const Json listing = load_listing();
  std::map<std::string, Json> rows;
  for (const Json& row : listing.at("commands"))
    EXPECT_TRUE(rows.emplace(row.at("name").get<std::string>(), row).second) << row["name"] << " is listed twice";

  const Json table = build_command_table(program_command_settings())->describe();
  std::map<std::string, bool> in_table;
  for (const Json& registered : table.at("commands")) {
    const std::string name = registered.at("name").get<std::string>();
    in_table[name] = true;
    const auto row = rows.find(name);
    if (row == rows.end()) {
      ADD_FAILURE() << name << " is registered but has no row in protocol.json";
      continue;
    }
    EXPECT_EQ(row->second.at("registered"), true) << name << " is registered: set its row's \"registered\" to true";
    EXPECT_EQ(to_json_text(registered), to_json_text(table_form(row->second)))
        << name << ": the registered command (left) differs from its protocol row (right)";
  }
  for (const auto& [name, row] : rows) {
    if (!in_table.contains(name)) ADD_FAILURE() << name << " is listed in protocol.json but the command table has no such command";
    EXPECT_EQ(row.at("registered"), true) << name;
  }

  const Json& listed_records = listing.at("records");
  for (const auto& [record, shape] : table.at("records").items()) {
    if (!listed_records.contains(record)) {
      ADD_FAILURE() << "the record " << record << " of a registered command's result is not in protocol.json";
      continue;
    }
    EXPECT_EQ(to_json_text(shape), to_json_text(listed_records[record]))
        << "the record " << record << " (left) differs from its shape in protocol.json (right)";
  }
}

}  // namespace
}  // namespace tallowick
