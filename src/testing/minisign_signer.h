// Minisign keys and signatures made in the test, for the updater's checks.
#pragma once

#include <string>
#include <string_view>

namespace tallowick::testing {

struct MinisignKeys {
  std::string public_key_file;  // "untrusted comment: …\n<base64>\n"
  std::string secret_key;       // libsodium's Ed25519 secret key
  std::string key_id;           // 8 bytes
};

MinisignKeys make_minisign_keys();

// The signature file for `data`; prehashed signs its BLAKE2b-512 hash ("ED"),
// else the data itself ("Ed").
std::string minisign_signature_file(std::string_view data, const MinisignKeys& keys, bool prehashed = true,
                                    std::string_view trusted_comment = "timestamp:1700000000\tfile:update.tar.gz");

}  // namespace tallowick::testing
