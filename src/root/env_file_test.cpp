/*
 * Table-driven tests of update_env_text. Rewrites runs each named case on its own input and
 * compares the whole output text. RefusesKeysAndValuesThatCouldInjectSettings compares exact
 * refusals, with keys quoted as JSON text, for keys and values that could add or hide settings. It
 * then tries every line-ending character inside a value, and checks that = and # in a value are
 * still accepted.
 */
#include "root/env_file.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace tallowick {
namespace {

// Keeps the order of the pairs, which matters because a later value for the same key wins.
std::vector<EnvEntry> entries(std::initializer_list<std::pair<std::string, std::string>> list) {
  std::vector<EnvEntry> out;
  for (const auto& [k, v] : list) out.push_back({k, v});
  return out;
}

TEST(UpdateEnvText, Rewrites) {
  struct Case {
    std::string name;
    std::string before;
    std::vector<EnvEntry> changes;
    std::string after;
  };
  // Traces: in "removal wins over a later set", X goes to both the removals and the settings.
  // Removals are checked first, so the X line is dropped. Because X was seen there, it is not
  // appended again. With no X line at all, X is never seen, so X=1 is appended. In the
  // byte-order-mark case, the first key includes the mark and does not match A, so A=2 is
  // appended.
  const Case cases[] = {
      {"crlf lines end with lf", "A=1\r\nB=2\r\n", entries({{"B", "3"}}), "A=1\nB=3\n"},
      {"a new key is trimmed and appended", "# c\nA=1", entries({{" X ", "1"}}), "# c\nA=1\nX=1\n"},
      {"new keys in byte order", "", entries({{"b", "2"}, {"A", "1"}}), "A=1\nb=2\n"},
      {"white space value removes every line of the key", "X=5\n  X = 5\n#X=5\nexport X=5\nY=1\n",
       entries({{"X", "  "}}), "#X=5\nexport X=5\nY=1\n"},
      {"value written verbatim", "X=1 # old\n", entries({{"X", " v "}}), "X= v \n"},
      {"every line of a set key is replaced", "K=1\nA=0\n K =2\n", entries({{"K", "9"}}), "K=9\nA=0\nK=9\n"},
      {"removal wins over a later set", "X=1\nY=2\n", entries({{"X", "1"}, {"X", ""}}), "Y=2\n"},
      {"set and removed key without a line is appended", "Y=2\n", entries({{"X", "1"}, {"X", ""}}), "Y=2\nX=1\n"},
      {"the later value of a key wins", "", entries({{"K", "1"}, {"K", "2"}}), "K=2\n"},
      {"a trailing empty line is dropped", "A=1\n\n", entries({{"A", "2"}}), "A=2\n"},
      {"inner empty lines stay", "A=1\n\n\nB=1", entries({{"A", "2"}}), "A=2\n\n\nB=1\n"},
      {"only ignored entries: unchanged", "A=1", entries({{" ", "x"}, {"", "y"}}), "A=1"},
      {"no entries: unchanged", "A=1\r\n\r\n", {}, "A=1\r\n\r\n"},
      {"removing the last line leaves one line end", "X=1", entries({{"X", ""}}), "\n"},
      {"untouched lines keep their bytes; a lone CR stays inside its line",
       "  spaced  \n\xFF\xFE=raw\nnoequals\r\rX=1\n", entries({{"X", "2"}}),
       "  spaced  \n\xFF\xFE=raw\nnoequals\r\rX=1\nX=2\n"},
      {"a byte-order mark belongs to the first key", "\xEF\xBB\xBF" "A=1\n", entries({{"A", "2"}}),
       "\xEF\xBB\xBF" "A=1\nA=2\n"},
      {"keys are case-sensitive", "api_port=1\n", entries({{"API_PORT", "2"}}), "api_port=1\nAPI_PORT=2\n"},
      {"a line break in a removal value is only white space", "X=1\n", entries({{"X", "\r\n"}}), "\n"},
  };
  // ASSERT stops at the first case whose update is refused, and the message names that case.
  for (const auto& c : cases) {
    auto r = update_env_text(c.before, c.changes);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(*r, c.after) << c.name;
  }
}

TEST(UpdateEnvText, RefusesKeysAndValuesThatCouldInjectSettings) {
  // Begins with the closing quote of the quoted key, so each expected text is the key plus this
  // rule.
  const std::string key_rule = "\": a key must not contain \"=\", \"#\", white space, a line break or NUL";
  const std::string value_rule = "\": a value must not contain a line break or NUL";
  const std::pair<std::vector<EnvEntry>, std::string> cases[] = {
      {entries({{"A=B", "1"}}), "invalid .env key \"A=B" + key_rule},
      {entries({{"#A", "1"}}), "invalid .env key \"#A" + key_rule},
      {entries({{"A B", "1"}}), "invalid .env key \"A B" + key_rule},
      {entries({{"A\nB", ""}}), "invalid .env key \"A\\nB" + key_rule},
      {entries({{"A\xE3\x80\x80" "B", "1"}}), "invalid .env key \"A\xE3\x80\x80" "B" + key_rule},
      {entries({{"A\x1d" "B", "1"}}), "invalid .env key \"A\\u001dB" + key_rule},
      {entries({{std::string("A\0B", 3), "1"}}), "invalid .env key \"A\\u0000B" + key_rule},
      {entries({{"OK", "1"}, {"KEY", "1\nAPI_PORT=1"}}), "invalid value for .env key \"KEY" + value_rule},
      {entries({{"KEY", "1\rX=2"}}), "invalid value for .env key \"KEY" + value_rule},
  };
  for (const auto& [changes, want] : cases) {
    // Every case uses the same input, because the refusal comes before the text is read.
    auto r = update_env_text("A=1\n", changes);
    ASSERT_FALSE(r) << want;
    EXPECT_EQ(r.error(), want);
  }
  EXPECT_TRUE(update_env_text("", entries({{"K", "a=b # c"}}))) << "= and # are fine in a value";

  // Every character that ends a line for the server's reader (Python's
  // str.splitlines), and NUL: "NOTE=x<U+2028>API_PORT=23456" would give the
  // server a port the program never reads.
  for (const std::string& brk : {std::string("\0", 1), std::string("\v"), std::string("\f"), std::string("\x1c"),
                                 std::string("\x1d"), std::string("\x1e"), std::string("\xC2\x85"),
                                 std::string("\xE2\x80\xA8"), std::string("\xE2\x80\xA9")}) {
    // Each break sits between harmless text and a second setting. This checks that a value alone
    // could not smuggle a second line to the server.
    auto r = update_env_text("A=1\n", entries({{"NOTE", "x" + brk + "API_PORT=23456"}}));
    // An accepted update yields the word "accepted" for the comparison instead of reading an error
    // that does not exist.
    EXPECT_EQ(r ? "accepted" : r.error(), "invalid value for .env key \"NOTE" + value_rule) << to_json_text(Json(brk));
  }
  // Characters that the server's reader does not treat as line ends pass, even though they are
  // white space.
  EXPECT_TRUE(update_env_text("", entries({{"K", "\xC2\xA0\xE2\x80\xAF x \t"}}))) << "other white space is fine";
}

}  // namespace
}  // namespace tallowick
