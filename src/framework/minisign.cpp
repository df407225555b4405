/*
 * Checks minisign signatures with libsodium, loaded at run time from a shared library. The key
 * file's second line decodes to 'Ed', an 8-byte key id and the public key. The signature file's
 * second line decodes to the algorithm, the key id and the signature, its third line is the
 * trusted comment, and its fourth is a signature over the signature plus that comment. "Ed" signs
 * the data itself and "ED" signs its BLAKE2b hash. The trusted comment is checked only after the
 * data.
 */
#include "framework/minisign.h"

#include <sodium.h>

#include <optional>
#include <vector>

#include "core/base64.h"
#include "platform/shared_library.h"

namespace tallowick::framework {

namespace {

constexpr std::size_t kKeyIdSize = 8;
// 2 + 8 + 32 = 42 bytes.
constexpr std::size_t kPublicKeySize = 2 + kKeyIdSize + crypto_sign_PUBLICKEYBYTES;
// 2 + 8 + 64 = 74 bytes.
constexpr std::size_t kSignatureSize = 2 + kKeyIdSize + crypto_sign_BYTES;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The lines of a small text file, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\n\nb" gives "a", "", "b"; a last line without '\n' is kept, and a trailing "\n" adds no
  // empty line.
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string> decoded_line(std::string_view line, std::size_t size) {
  auto bytes = base64_decode(line);
  // A line of the wrong length is refused just as one that is not Base64.
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

// The view's bytes as libsodium takes them; nothing is copied.
const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

struct Sodium {
  decltype(&sodium_init) init = nullptr;
  decltype(&crypto_sign_verify_detached) verify_detached = nullptr;
  decltype(&crypto_generichash) generichash = nullptr;
};

// libsodium, opened at the first check of a signature.
const Result<Sodium>& sodium_library() {
  // Loaded once, on the first call; the result is kept and returned by every later call, a failure
  // included.
  static const Result<Sodium> library = platform::library_table<Sodium>([](Sodium& f) {
    return platform::open_shared_library(
        "libsodium.so.23", {platform::library_function("sodium_init", f.init),
                            platform::library_function("crypto_sign_verify_detached", f.verify_detached),
                            platform::library_function("crypto_generichash", f.generichash)});
  });
  return library;
}

}  // namespace

Result<void> verify_minisign(std::string_view data, std::string_view public_key_file, std::string_view signature_file) {
  const auto& library = sodium_library();
  if (!library) return fail(library.error());
  const Sodium& sodium = *library;
  if (sodium.init() < 0) return fail("the signature library cannot start");
  const auto key_lines = lines_of(public_key_file);
  // Fewer than two lines, a second line that is not 42 decoded bytes, or bytes not starting with
  // "Ed" all mean this is not a key.
  const auto key = key_lines.size() >= 2 ? decoded_line(key_lines[1], kPublicKeySize) : std::nullopt;
  if (!key || key->compare(0, 2, "Ed") != 0) return fail("the public key is not a minisign public key");

  const auto sig_lines = lines_of(signature_file);
  // Four lines are needed, the third beginning "trusted comment: ".
  if (sig_lines.size() < 4 || !sig_lines[2].starts_with(kTrustedPrefix)) {
    return fail("the signature is not a minisign signature");
  }
  const auto sig = decoded_line(sig_lines[1], kSignatureSize);
  const auto global = decoded_line(sig_lines[3], crypto_sign_BYTES);
  if (!sig || !global) return fail("the signature is not a minisign signature");
  const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return fail("the signature's algorithm is not supported");
  // Bytes 2 to 9 of both are the key ids; a different id is refused before any signature is
  // checked.
  if (sig->compare(2, kKeyIdSize, *key, 2, kKeyIdSize) != 0) {
    return fail("the signature was made with another key");
  }

  // Skip the algorithm and the key id to reach the raw key and signature.
  const auto* public_key = bytes_of(*key) + 2 + kKeyIdSize;
  const auto* signature = bytes_of(*sig) + 2 + kKeyIdSize;
  int bad = 0;
  if (algorithm == "ED") {
    // The 64-byte hash of the whole data is what was signed in place of the data.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    sodium.generichash(hash, sizeof hash, bytes_of(data), data.size(), nullptr, 0);
    bad = sodium.verify_detached(signature, hash, sizeof hash, public_key);
  } else {
    bad = sodium.verify_detached(signature, bytes_of(data), data.size(), public_key);
  }
  if (bad != 0) return fail("the signature does not match the file");

  // The trusted comment is signed together with the signature.
  const std::string_view comment = sig_lines[2].substr(kTrustedPrefix.size());
  // The message signed by the fourth line: the 64 raw signature bytes followed by the comment text
  // after its prefix.
  std::string signed_comment(reinterpret_cast<const char*>(signature), crypto_sign_BYTES);
  signed_comment += comment;
  if (sodium.verify_detached(bytes_of(*global), bytes_of(signed_comment), signed_comment.size(), public_key) !=
      0) {
    return fail("the signature's trusted comment does not match");
  }
  return ok();
}

Result<void> verify_minisign_base64(std::string_view data, std::string_view public_key_base64,
                                    std::string_view signature_base64) {
  // Each decodes to the text of its file, which is then checked as above.
  const auto key = base64_decode(public_key_base64);
  if (!key) return fail("the public key is not base64");
  const auto signature = base64_decode(signature_base64);
  if (!signature) return fail("the signature is not base64");
  return verify_minisign(data, *key, *signature);
}

}  // namespace tallowick::framework
