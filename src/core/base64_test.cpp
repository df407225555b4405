/*
 * Checks encoding and decoding against the RFC 4648 vectors plus a case with bytes 0x00 and 0xFF,
 * and checks that malformed texts decode to nothing.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

namespace tallowick {
namespace {

TEST(Base64, RoundTripsTheStandardVectorsAndAnyByteAndRefusesWhatIsNotBase64) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xFF\xFE\x3F", 4), "AP/+Pw=="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), bytes) << text;
  }
  // These fail on length, on '=' before the last group, or on '=' outside the padding positions.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v!", "Zg==Zg==", "=Zg=", "Zm 9v"}) {
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace tallowick
