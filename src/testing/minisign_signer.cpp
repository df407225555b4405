/*
 * Makes Ed25519 keys with libsodium and writes minisign-format key and signature files from them.
 * make_minisign_keys draws a key pair and a random 8-byte key id. minisign_signature_file signs
 * the data or its unkeyed BLAKE2b hash, then signs that signature together with the trusted
 * comment, and writes both as the text lines of a signature file.
 */
#include "testing/minisign_signer.h"

#include <sodium.h>

#include <stdexcept>

#include "core/base64.h"

namespace tallowick::testing {

namespace {

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Returns the 64-byte (crypto_sign_BYTES) detached signature; the length out-pointer may be null
// because the size is fixed.
std::string detached(std::string_view message, const std::string& secret_key) {
  std::string sig(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr, bytes_of(message), message.size(),
                       bytes_of(secret_key));
  return sig;
}

}  // namespace

MinisignKeys make_minisign_keys() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium does not start");
  std::string pk(crypto_sign_PUBLICKEYBYTES, '\0'), sk(crypto_sign_SECRETKEYBYTES, '\0');
  crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()), reinterpret_cast<unsigned char*>(sk.data()));
  std::string id(8, '\0');
  randombytes_buf(id.data(), id.size());
  // The key line is base64 of the two-letter tag, then the key id, then the 32-byte public key.
  return {"untrusted comment: minisign public key for the tests\n" + base64_encode("Ed" + id + pk) + "\n", sk, id};
}

std::string minisign_signature_file(std::string_view data, const MinisignKeys& keys, bool prehashed,
                                    std::string_view trusted_comment) {
  std::string signature;
  if (prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, bytes_of(data), data.size(), nullptr, 0);
    signature = detached(std::string_view(reinterpret_cast<const char*>(hash), sizeof hash), keys.secret_key);
  } else {
    signature = detached(data, keys.secret_key);
  }
  // The global signature covers the raw signature bytes followed by the trusted comment, so
  // neither can be changed without the other.
  const std::string global = detached(signature + std::string(trusted_comment), keys.secret_key);
  return "untrusted comment: signature from the tests\n" + base64_encode((prehashed ? "ED" : "Ed") + keys.key_id +
                                                                          signature) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64_encode(global) + "\n";
}

}  // namespace tallowick::testing
