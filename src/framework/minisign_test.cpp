/*
 * Checks minisign verification against keys made fresh for each test. Signatures from the key over
 * the same bytes must pass, whichever way the helper's flag is set, and also through the base64
 * entry point. A table of inputs, each differing from a valid one in one point, must all be
 * refused.
 */
#include "framework/minisign.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "testing/minisign_signer.h"

namespace tallowick::framework {
namespace {

using testing::make_minisign_keys;
using testing::minisign_signature_file;

TEST(Minisign, SignaturesOfTheKeyForTheseBytesPass) {
  const auto keys = make_minisign_keys();
  // The explicit length keeps the embedded NUL and the bytes after it in the data.
  const std::string data("the package\0with any bytes", 27);
  EXPECT_TRUE(verify_minisign(data, keys.public_key_file, minisign_signature_file(data, keys, true)));
  EXPECT_TRUE(verify_minisign(data, keys.public_key_file, minisign_signature_file(data, keys, false)));
  EXPECT_TRUE(verify_minisign_base64(data, base64_encode(keys.public_key_file),
                                     base64_encode(minisign_signature_file(data, keys))));
}

TEST(Minisign, EverythingElseIsRefused) {
  const auto keys = make_minisign_keys();
  const auto other = make_minisign_keys();
  const std::string data = "the package";
  const std::string good = minisign_signature_file(data, keys);
  // Rebuilds the good signature file's four lines with the one at `index` replaced by `line`.
  auto with_line = [&](std::size_t index, const std::string& line) {
    std::string text;
    std::size_t at = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const auto end = good.find('\n', at);
      text += (i == index ? line : good.substr(at, end - at)) + "\n";
      at = end + 1;
    }
    return text;
  };
  // The other key's signature with this key's id: the id matches, the
  // signature does not.
  std::string other_sig = minisign_signature_file(data, other);
  {
    // The second line of the other key's signature file, between its first and second newlines.
    const auto line = other_sig.substr(other_sig.find('\n') + 1, other_sig.find('\n', other_sig.find('\n') + 1) -
                                                                     other_sig.find('\n') - 1);
    auto raw = *base64_decode(line);
    // Bytes 2 to 9 are the key id; with this key's id there, only the signature check itself can
    // fail.
    raw.replace(2, 8, keys.key_id);
    other_sig = with_line(1, base64_encode(raw));
  }

  struct Case {
    const char* what;
    std::string data;
    std::string public_key;
    std::string signature;
  };
  const Case cases[] = {
      {"a changed byte", "the packagE", keys.public_key_file, good},
      {"an extra byte", data + "\n", keys.public_key_file, good},
      {"another key", data, other.public_key_file, good},
      {"another key's signature under this key's id", data, keys.public_key_file, other_sig},
      {"a changed trusted comment", data, keys.public_key_file, with_line(2, "trusted comment: timestamp:1")},
      {"no trusted comment", data, keys.public_key_file, with_line(2, "untrusted comment: x")},
      {"a signature that is not base64", data, keys.public_key_file, with_line(1, "not base64!")},
      {"a key that is not base64", data, "untrusted comment: k\n***\n", good},
      {"an empty signature", data, keys.public_key_file, ""},
      {"an empty key", data, "", good},
  };
  // A failed Result converts to false, so each case must end in an error, whichever check catches
  // it.
  for (const auto& c : cases) {
    auto r = verify_minisign(c.data, c.public_key, c.signature);
    EXPECT_FALSE(r) << c.what;
  }
}

}  // namespace
}  // namespace tallowick::framework
