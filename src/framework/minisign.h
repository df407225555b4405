// Checking a minisign signature (Ed25519; the prehashed form signs the
// BLAKE2b-512 hash of the file) against a public key, as the updater does
// with every package it downloads.
//
//   public key: the key file "untrusted comment: …\n<base64 of 'Ed', key id, key>\n"
//   signature:  "untrusted comment: …\n<base64 of 'ED'|'Ed', key id, signature>\n"
//               "trusted comment: …\n<base64 of the signature of signature + trusted comment>\n"
//
// The updater's settings and manifests carry both files as base64 of their text.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tallowick::framework {

// Succeeds only when the signature was made with the key for exactly these
// bytes and its trusted comment is the one signed with it. The texts are the
// files themselves. Errors say what did not match.
Result<void> verify_minisign(std::string_view data, std::string_view public_key_file, std::string_view signature_file);

// The same with both files given as base64 of their text.
Result<void> verify_minisign_base64(std::string_view data, std::string_view public_key_base64,
                                    std::string_view signature_base64);

}  // namespace tallowick::framework
