/*
 * Tests the text helpers of core/text.h through tables that pair an input with the answer wanted.
 * The tables cover Unicode White_Space, invalid UTF-8 bytes and cuts that fall inside a multibyte
 * character. Each failing expectation streams its input, so the failing row can be told apart.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace tallowick {
namespace {

// Each row gives an input and the answers wanted from trim, trim_start and trim_end. Only
// characters with the White_Space property are removed, and an invalid byte counts as a non-space
// that stops the trim.
TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, both, start, end;
  };
  const Case cases[] = {
      {"  a b \t\r\n", "a b", "a b \t\r\n", "  a b"},
      {"\u00A0\u3000x\u2003\u0085", "x", "x\u2003\u0085", "\u00A0\u3000x"},
      {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is not White_Space
      {"\uFEFFx", "\uFEFFx", "\uFEFFx", "\uFEFFx"},                          // nor is the byte-order mark
      {" \xFF ", "\xFF", "\xFF ", " \xFF"},                                  // invalid bytes stay
      {"\u2028\u2029\u202F\u205F\u1680", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.both) << c.in;
    EXPECT_EQ(trim_start(c.in), c.start) << c.in;
    EXPECT_EQ(trim_end(c.in), c.end) << c.in;
  }
}

// The table expects one U+FFFD for each maximal invalid subpart. A byte that can never start or
// continue a valid character gives one replacement per byte, while a valid start cut short gives a
// single one for all its bytes.
TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpart) {
  const std::string R = "\uFFFD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain ascii", "plain ascii"},
      {"中文 ✓ 😀", "中文 ✓ 😀"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xC0\x80", R + R},                       // overlong form: two errors
      {"\xED\xA0\x80", R + R + R},               // a UTF-16 surrogate: three
      {"\xE4\xB8", R},                           // truncated character at the end
      {"\xE4\xB8" "x", R + "x"},                 // truncated in the middle
      {"\xF0\x9F\x98", R},                       // truncated four-byte character
      {"\xF4\x90\x80\x80", R + R + R + R},       // above U+10FFFF
      {"\x80\x80", R + R},                       // stray continuation bytes
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(lossy_utf8(in), want);
    // A string counts as valid exactly when the lossy conversion leaves it unchanged, so the same
    // rows also check is_valid_utf8.
    EXPECT_EQ(is_valid_utf8(in), in == want);
  }
}

// The answer is how many trailing bytes begin a character that later bytes could still complete.
// For example "a\xE2\x82" gives 2. Bytes that can never become a character, or continuation bytes
// with no start before them, give 0.
TEST(CutUtf8TailLength, CountsOnlyTheStartOfACharacterStillToCome) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"ab", 0},
      {"a\xE2\x82\xAC", 0},      // whole
      {"a\xE2", 1},
      {"a\xE2\x82", 2},
      {"\xF0\x9F\x98", 3},
      {"\xC3", 1},
      {"a\xFF", 0},              // never a character
      {"a\xE0\x80", 0},          // E0 80 can never continue
      {"\x82\xAC", 0},           // continuation bytes without a start
      {"\xF0\x9F\x98\x80\xE4", 1},
  };
  for (const auto& [bytes, cut] : cases) EXPECT_EQ(cut_utf8_tail_length(bytes), cut) << debug_quoted(bytes);
}

// At most max bytes are kept from the end, and the cut moves forward past any partial character.
// Of the 8 bytes here, max 7 drops only the "a"; 5, 4 and 3 all keep just the last 3-byte
// character; 2 keeps nothing.
TEST(TailOnCharBoundary, NeverSplitsACharacter) {
  const std::string text = "ab中文";  // 2 + 3 + 3 bytes
  const std::pair<std::size_t, std::string> cases[] = {
      {100, "ab中文"}, {8, "ab中文"}, {7, "b中文"}, {6, "中文"}, {5, "文"}, {4, "文"}, {3, "文"}, {2, ""}, {0, ""},
  };
  for (const auto& [max, want] : cases) EXPECT_EQ(tail_on_char_boundary(text, max), want) << max;
}

// Runs of White_Space, ASCII or not, separate words once, so leading, trailing and repeated spaces
// give no empty words.
TEST(SplitWhiteSpace, RunsOfUnicodeWhiteSpaceSeparateOnce) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}},
      {" \t\n", {}},
      {"Python 3.11.2", {"Python", "3.11.2"}},
      {"  a \u3000\u00a0 b\n", {"a", "b"}},
      {"x\xff y", {"x\xff", "y"}},  // invalid bytes belong to their word
  };
  for (const auto& [text, want] : cases) {
    auto words = split_white_space(text);
    // The words are copied into a vector of strings so they compare with the wanted list.
    EXPECT_EQ(std::vector<std::string>(words.begin(), words.end()), want) << text;
  }
}

TEST(DebugQuoted, EscapesLikeADebugLiteral) {
  EXPECT_EQ(debug_quoted("plain ü"), "\"plain ü\"");
  EXPECT_EQ(debug_quoted("a\"b\\c"), R"("a\"b\\c")");
  // The explicit length 5 keeps the NUL byte, at which a plain literal would end.
  EXPECT_EQ(debug_quoted(std::string("\t\r\n\0\x1b", 5)), R"("\t\r\n\0\u{1b}")");
  EXPECT_EQ(debug_quoted("\xff"), R"("\xff")");
  EXPECT_EQ(debug_text_list({}), "[]");
  EXPECT_EQ(debug_text_list({"/x/python", "--version"}), R"(["/x/python", "--version"])");
}

// Letters, digits and - . _ ~ are kept. Every other byte, each byte of a multibyte character and
// invalid bytes included, becomes %XX in upper-case hex.
TEST(PercentEncode, KeepsUnreservedCharactersOnly) {
  EXPECT_EQ(percent_encode("Tallowick_server-1.0~x"), "Tallowick_server-1.0~x");
  EXPECT_EQ(percent_encode("a/b?c#d e%"), "a%2Fb%3Fc%23d%20e%25");
  EXPECT_EQ(percent_encode("包\xff"), "%E5%8C%85%FF");
  EXPECT_EQ(percent_encode(""), "");
}

TEST(PathText, IsLossyUtf8OfTheBytes) {
  EXPECT_EQ(path_text("/tmp/中文"), "/tmp/中文");
  EXPECT_EQ(path_text("/tmp/\xFF"), "/tmp/\uFFFD");
}

// Lines are cut after each LF, and one CR right before that LF is dropped. Other CRs stay, and a
// final LF opens no empty last line.
TEST(TextLines, CutAfterEveryLineFeed) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(text_lines(""), V{});
  EXPECT_EQ(text_lines("a\r\nb\n"), (V{"a", "b"}));
  EXPECT_EQ(text_lines("a\r\r\n\nb"), (V{"a\r", "", "b"}));
  // A lone LF gives one empty line, not two.
  EXPECT_EQ(text_lines("\n"), V{""});
}

}  // namespace
}  // namespace tallowick
