/*
 * Checks decode_to_utf8 against a table of bytes, charset labels and expected UTF-8. The rows
 * cover label case, the windows-1252 reading of latin labels, the UTF-8 fallback for empty or
 * unknown labels, and U+FFFD for bytes that do not decode.
 */
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

namespace tallowick::platform {
namespace {

TEST(TextEncoding, DecodesByLabelAndReplacesWhatDoesNotDecode) {
  struct Case {
    std::string bytes;
    std::string charset;
    std::string text;
  };
  const Case cases[] = {
      {"caf\xE9", "ISO-8859-1", "café"},
      {"\x80 caf\xE9", "latin1", "€ café"},  // as browsers read it: windows-1252
      {"caf\xC3\xA9", "", "café"},
      {"caf\xC3\xA9 \xFF", "UTF-8", "café \xEF\xBF\xBD"},
      {"caf\xC3\xA9", "no-such-charset", "café"},
      {"\xD6\xD0\xCE\xC4", "gbk", "中文"},
      {"\xD6\xD0\xCE", "GBK", "中\xEF\xBF\xBD"},  // cut off at the end
      {"a\xFF" "b", "shift_jis", "a\xEF\xBF\xBD" "b"},
      {std::string("\x00h\x00i", 4), "utf-16be", "hi"},
  };
  // The label is streamed into each failure so that a failing row can be told apart.
  for (const auto& c : cases) EXPECT_EQ(decode_to_utf8(c.bytes, c.charset), c.text) << c.charset;
}

}  // namespace
}  // namespace tallowick::platform
