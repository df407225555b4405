/*
 * Checks that records write every field in list order, read back what they wrote, and describe
 * their shapes for the protocol listing, using two records with optional, nested, list and boolean
 * fields.
 */
#include "core/json_record.h"

#include <gtest/gtest.h>

#include <limits>

namespace tallowick {
namespace {

struct Item {
  std::string name;

  static constexpr std::string_view json_name = "Item";
  static constexpr auto json_fields() { return std::tuple{field("name", &Item::name)}; }
};

struct Listing {
  std::optional<std::uint32_t> pid;
  std::vector<Item> items;
  std::optional<double> age_secs;
  std::vector<std::optional<std::string>> notes;
  bool done = false;

  static constexpr std::string_view json_name = "Listing";
  static constexpr auto json_fields() {
    // Only `ageSecs` is Presence::Optional; `pid`, though a std::optional, must appear as a key,
    // if only as null.
    return std::tuple{field("pid", &Listing::pid), field("items", &Listing::items),
                      field("ageSecs", &Listing::age_secs, Presence::Optional), field("notes", &Listing::notes),
                      field("done", &Listing::done)};
  }
};

TEST(JsonRecord, WritesEveryFieldInListOrderWithAbsentValuesAsNull) {
  const Listing full{7, {{"a"}, {"中"}}, 1.5, {"n", std::nullopt}, true};
  EXPECT_EQ(to_json_text(to_json_value(full)),
            R"({"pid":7,"items":[{"name":"a"},{"name":"中"}],"ageSecs":1.5,"notes":["n",null],"done":true})");
  // JSON has no infinity: a number that is none is written as null.
  const Listing empty{std::nullopt, {}, std::numeric_limits<double>::infinity(), {}, false};
  EXPECT_EQ(to_json_text(to_json_value(empty)), R"({"pid":null,"items":[],"ageSecs":null,"notes":[],"done":false})");

  auto again = parse_record<Listing>(to_json_text(to_json_value(full)));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(to_json_value(*again), to_json_value(full));
  // Fields are read in list order, and the absent Optional `ageSecs` is skipped, so the first
  // failure is the missing `done`.
  EXPECT_EQ(parse_record<Listing>(R"({"pid":1,"items":[],"notes":[]})").error(), "missing field `done`");
  // The array form gives fields by position; its null reads as an empty `ageSecs`.
  EXPECT_TRUE(parse_record<Listing>(R"([1,[],null,[],true])"));
}

TEST(JsonRecord, DescribesItsShapeAndTheRecordsItHolds) {
  EXPECT_EQ(json_type_name<std::vector<Listing>>(), "Listing[]");
  EXPECT_EQ(json_type_name<std::optional<std::string>>(), "string | null");
  Json shapes = Json::object();
  // Listing recurses into `items` before storing itself, so "Item" comes first.
  add_record_shapes<std::optional<Listing>>(shapes);
  EXPECT_EQ(to_json_text(shapes),
            R"({"Item":[["name","string"]],"Listing":[["pid","number | null"],["items","Item[]"],)"
            R"(["ageSecs","number | null"],["notes","(string | null)[]"],["done","boolean"]]})");
}

}  // namespace
}  // namespace tallowick
