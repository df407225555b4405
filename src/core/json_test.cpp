/*
 * Tests the JSON layer from text to values and back. Strict parsing rejects repeated keys,
 * trailing text, invalid UTF-8 and a leading byte-order mark, while lenient parsing keeps the last
 * of repeated keys and otherwise agrees. Error texts are compared exactly, including the short
 * quote of a long token and the line and column of a nesting fault. Sample drives parse_record
 * through its object and positional array forms, and the writing tests fix key sorting, pretty
 * indentation and the output of invalid bytes.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/json_record.h"

namespace tallowick {
namespace {

// Only pid is required; absent optional fields keep these initial values, so started_by reads
// "desktop" and note stays empty.
struct Sample {
  std::uint32_t pid = 0;
  std::string started_by = "desktop";
  std::uint64_t started_at = 0;
  std::optional<std::string> note;

  static constexpr std::string_view json_name = "Sample";
  static constexpr auto json_fields() {
    // This order is also the element order of the array form, so [7,"me",12,"n"] fills pid,
    // started_by, started_at and note in turn.
    return std::tuple{field("pid", &Sample::pid), field("started_by", &Sample::started_by, Presence::Optional),
                      field("started_at", &Sample::started_at, Presence::Optional),
                      field("note", &Sample::note, Presence::Optional)};
  }
};

TEST(ParseJsonStrict, RejectsRepeatedKeysAndTrailingText) {
  // Trailing white space such as " \r\n\t" is accepted, but a second value or any other text after
  // the first value is not.
  const std::pair<std::string, bool> cases[] = {
      {R"({"a":1})", true},
      {" {\"a\":1} \r\n\t ", true},
      {R"({"a":1,"a":2})", false},
      {R"({"x":{"a":1,"a":1}})", false},
      {R"([{"a":1},{"a":2}])", true},  // the same key in two objects is fine
      {R"({"a":1} x)", false},
      {R"({"a":1}{})", false},
      {"{\"a\":\"\xFF\"}", false},  // strings must be UTF-8
      {"", false},
      {"{\"a\":1,}", false},
      {"\xEF\xBB\xBF{\"a\":1}", false},  // a byte-order mark is not white space
  };
  for (const auto& [text, accepted] : cases) EXPECT_EQ(parse_json_strict(text).has_value(), accepted) << text;
}

TEST(ParseJsonStrict, KeepsMemberOrderAndNamesTheFault) {
  auto j = parse_json_strict(R"({"z":1,"a":{"y":[1,2],"b":null}})");
  ASSERT_TRUE(j);
  // Members keep their input order at every depth; nothing is sorted on parsing.
  EXPECT_EQ(to_json_text(*j), R"({"z":1,"a":{"y":[1,2],"b":null}})");
  auto dup = parse_json_strict(R"({"k":1,"k":2})");
  EXPECT_EQ(dup.error(), "duplicate key `k`");
  auto bad = parse_json_strict("{\n  \"a\": tru\n}");
  EXPECT_NE(bad.error().find("parse error at line "), std::string::npos) << bad.error();
  // The message gives the line and column but not the underlying library's exception prefix.
  EXPECT_EQ(bad.error().find("[json.exception"), std::string::npos);
}

TEST(ParseJsonLenient, LastRepeatedKeyWinsEverythingElseAsStrict) {
  auto j = parse_json_lenient(R"({"k":1,"x":{"a":[1],"a":{"b":2}},"k":3})");
  ASSERT_TRUE(j);
  // The last value wins but keeps the first occurrence's place, so "k" stays first with 3, and
  // inside "x" the object replaces the array.
  EXPECT_EQ(to_json_text(*j), R"({"k":3,"x":{"a":{"b":2}}})");
  EXPECT_FALSE(parse_json_lenient(R"({"a":1} x)"));
  EXPECT_FALSE(parse_json_lenient("{\"a\":\"\xFF\"}"));
}

// For example, nested_arrays(2) is "[[]]".
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseJson, ErrorQuotesOnlyTheStartOfALongToken) {
  // The quote and 62 x's take 63 bytes; the 2^20 y's only make the token long.
  const std::string long_token = "\"" + std::string(62, 'x') + "\xC3\xA9" + std::string(1 << 20, 'y');
  const std::pair<std::string, std::string> cases[] = {
      // A string that never closes; the cut falls inside "é" and goes before it.
      {"{\"releases\":{\"1.0\":" + long_token,
       "parse error at line 1, column 1048661: syntax error while parsing value - invalid string: missing closing "
       "quote; last read: '\"" + std::string(62, 'x') + "...'"},
      {"[" + std::string(100, '1') + "x]",
       "parse error at line 1, column 102: syntax error while parsing array - invalid literal; last read: '" +
           std::string(64, '1') + "...'; expected ']'"},
      {"[\"short", "parse error at line 1, column 8: syntax error while parsing value - invalid string: missing "
                   "closing quote; last read: '\"short'"},
  };
  for (const auto& [text, error] : cases) {
    auto r = parse_json_lenient(text);
    // Column 1048661 is the whole input length (20 bytes of prefix plus 1 + 62 + 2 + 1048576 of
    // token), so the unclosed string is reported at the end of input. Column 102 is the "x" after
    // "[" and 100 digits, and the quote keeps 64 of them.
    EXPECT_EQ(r ? "" : r.error().substr(0, 400), error);
  }
}

TEST(ParseJson, NestingIsLimited) {
  // The object is one level itself, so this document sits exactly at kMaxJsonDepth and must parse.
  const std::string at_limit = "{\"a\":" + nested_arrays(kMaxJsonDepth - 1) + "}";
  const std::string deep_objects = [] {
    std::string s;
    for (std::size_t i = 0; i < kMaxJsonDepth; ++i) s += "{\"k\":";
    return s + "1" + std::string(kMaxJsonDepth, '}');
  }();
  const std::string limit = std::to_string(kMaxJsonDepth);
  // Each column points at the first opening bracket past the limit. Brackets inside a string don't
  // count, and a syntax error earlier in the text is reported instead of the depth fault.
  const std::pair<std::string, std::string> cases[] = {
      {at_limit, ""},
      {deep_objects, ""},
      {nested_arrays(kMaxJsonDepth + 1), "parse error at line 1, column 513: nested deeper than " + limit + " levels"},
      // Many levels followed by another member once made the builder copy the
      // whole depth recursively.
      {"{\"a\":" + nested_arrays(70000) + ",\"b\":1}",
       "parse error at line 1, column 517: nested deeper than " + limit + " levels"},
      {"[\"[[[{\\\"\",\n " + nested_arrays(kMaxJsonDepth),
       "parse error at line 2, column 513: nested deeper than " + limit + " levels"},
      {"[x" + nested_arrays(70000),
       "parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: '[x'"},
  };
  for (const auto& [text, error] : cases) {
    // Strict and lenient parsing must give the same outcome and error text for each case.
    for (auto* parse : {&parse_json_strict, &parse_json_lenient}) {
      auto r = parse(text);
      EXPECT_EQ(r ? "" : r.error(), error) << text.substr(0, 40);
    }
  }

  // Every walk of a document at the limit works: copying, comparing,
  // writing, sorting, reading a record that holds it, destroying.
  auto doc = parse_json_strict(at_limit);
  ASSERT_TRUE(doc);
  const Json copy = *doc;
  EXPECT_EQ(copy, *doc);
  // Each object here has one key, so sorting must leave the text equal to the input.
  EXPECT_EQ(to_json_text(with_sorted_keys(copy)), at_limit);
  EXPECT_EQ(parse_json_strict(to_pretty_json_text(*doc)).value(), *doc);
  // The deep unknown member is skipped while pid is still read.
  auto sample = parse_record<Sample>("{\"pid\":3,\"extra\":" + nested_arrays(kMaxJsonDepth - 1) + "}");
  ASSERT_TRUE(sample) << sample.error();
  EXPECT_EQ(sample->pid, 3u);
  Json kept;
  ASSERT_TRUE(from_json_value(*doc, kept));
  EXPECT_EQ(kept, *doc);
}

TEST(ReadRecord, ObjectAndArrayForms) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
    std::uint32_t pid = 0;
    std::string started_by = {};
  };
  // Null is accepted only for the std::optional note; started_by rejects it even though it is
  // optional. In array form, missing trailing elements keep their defaults, [] fails because pid
  // comes first and is required, and five elements exceed the four fields.
  const Case cases[] = {
      {R"({"pid":42})", "", 42, "desktop"},
      {R"({"pid":42,"started_by":"external","extra":[1,{"x":2}]})", "", 42, "external"},
      {R"({"started_by":"x"})", "missing field `pid`"},
      {R"({"pid":"42"})", "invalid type: string \"42\", expected u32"},
      {R"({"pid":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"pid":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"pid":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"pid":null})", "invalid type: null, expected u32"},
      {R"({"pid":1,"started_by":null})", "invalid type: null, expected a string"},
      {R"({"pid":1,"note":null})", "", 1, "desktop"},
      {R"([7,"me",12,"n"])", "", 7, "me"},
      {R"([7])", "", 7, "desktop"},
      {R"([])", "invalid length 0, expected struct Sample with 4 elements"},
      {R"([1,"a",2,"b",3])", "invalid length 5, expected fewer elements in array"},
      {R"("text")", "invalid type: string \"text\", expected struct Sample"},
  };
  for (const auto& c : cases) {
    auto r = parse_record<Sample>(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(r->pid, c.pid);
      EXPECT_EQ(r->started_by, c.started_by);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(JsonWriting, SortedKeysAtEveryDepthArraysInTheirOrder) {
  const Json nested = parse_json_strict(R"({"b":[{"z":1,"a":2},3],"a":{"y":null,"x":{"d":1,"c":2}},"B":0})").value();
  // Uppercase "B" sorts before lowercase keys by byte order; arrays keep their order while objects
  // inside them are sorted.
  EXPECT_EQ(to_json_text(with_sorted_keys(nested)), R"({"B":0,"a":{"x":{"c":2,"d":1},"y":null},"b":[{"a":2,"z":1},3]})");
  // An object with many members, as an outside answer may hold.
  Json wide = Json::object();
  // Members are appended straight into the object's storage in descending number order, giving
  // 100000 unsorted keys.
  auto& storage = wide.get_ref<Json::object_t&>();
  for (int i = 99999; i >= 0; --i) storage.emplace_back("k" + std::to_string(i), i);
  const Json sorted = with_sorted_keys(wide);
  std::vector<std::string> keys;
  for (const auto& [key, value] : sorted.items()) keys.push_back(key);
  EXPECT_EQ(keys.size(), wide.size());
  // The order is byte order, so "k10" comes before "k9".
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(sorted.at("k42"), 42);
}

TEST(JsonWriting, PrettyTwoSpacesAndNeverThrows) {
  Json j = Json::object();
  j["custom_root"] = nullptr;
  EXPECT_EQ(to_pretty_json_text(j), "{\n  \"custom_root\": null\n}");
  Json nested = {{"a", Json::array({1, 2})}, {"b", Json::object()}};
  EXPECT_EQ(to_pretty_json_text(nested), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}");
  Json bad = std::string("x\xFFy");
  // The invalid byte is written as U+FFFD rather than making the writer throw.
  EXPECT_EQ(to_json_text(bad), "\"x\uFFFDy\"");
  // Non-ASCII text is written as raw UTF-8; only the newline and the quote are escaped.
  EXPECT_EQ(to_json_text(Json("中\n\"")), "\"中\\n\\\"\"");
}

}  // namespace
}  // namespace tallowick
