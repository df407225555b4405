/*
 * Converts bytes in a named charset to UTF-8 through iconv. The label is lowercased first. An
 * empty label or a UTF-8 label skips iconv and goes to lossy_utf8, and the Latin-1 family of
 * labels is converted as WINDOWS-1252. Each byte that does not convert becomes one kReplacement,
 * and decoding goes on from the next byte.
 */
#include "platform/text_encoding.h"

#include <iconv.h>

#include <array>
#include <cerrno>

#include "core/text.h"

namespace tallowick::platform {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_utf8_label(std::string_view label) {
  return label.empty() || label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8";
}

// The labels that browsers decode as windows-1252.
bool is_latin1_label(std::string_view label) {
  static constexpr std::array<std::string_view, 17> labels = {
      "ansi_x3.4-1968", "ascii",     "cp1252",          "cp819",       "csisolatin1", "ibm819",
      "iso-8859-1",     "iso-ir-100", "iso8859-1",       "iso88591",    "iso_8859-1",  "iso_8859-1:1987",
      "l1",             "latin1",    "us-ascii",        "windows-1252", "x-cp1252"};
  for (auto l : labels) {
    if (l == label) return true;
  }
  return false;
}

}  // namespace

std::string decode_to_utf8(std::string_view bytes, std::string_view charset) {
  const std::string label = ascii_lowercase(charset);
  if (is_utf8_label(label)) return lossy_utf8(bytes);
  const std::string from = is_latin1_label(label) ? "WINDOWS-1252" : label;
  iconv_t cd = ::iconv_open("UTF-8", from.c_str());
  // A label that iconv cannot open falls back to the UTF-8 path.
  if (cd == reinterpret_cast<iconv_t>(-1)) return lossy_utf8(bytes);

  std::string out;
  // Reserves one and a half times the input, so 1000 bytes reserve 1500; append grows the string
  // further when needed.
  out.reserve(bytes.size() + bytes.size() / 2);
  std::array<char, 4096> buffer{};
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dest = buffer.data();
    std::size_t dest_left = buffer.size();
    // iconv moves in and in_left past the bytes it consumed, and dest and dest_left past the bytes
    // it wrote. What it wrote is appended even when the call fails, so output from before an error
    // is kept.
    const std::size_t r = ::iconv(cd, &in, &in_left, &dest, &dest_left);
    out.append(buffer.data(), buffer.size() - dest_left);
    // Success ends the loop once in_left reaches 0. E2BIG only means the buffer is full, so the
    // loop runs again with an emptied buffer.
    if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // A byte that does not decode (EILSEQ), or a sequence cut off at the end
    // (EINVAL): one replacement, then on from the next byte.
    out += kReplacement;
    ++in;
    --in_left;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // A call with no input writes out whatever the conversion state still holds, ending the output
  // in the initial state.
  char* dest = buffer.data();
  std::size_t dest_left = buffer.size();
  ::iconv(cd, nullptr, nullptr, &dest, &dest_left);
  out.append(buffer.data(), buffer.size() - dest_left);
  ::iconv_close(cd);
  return out;
}

}  // namespace tallowick::platform
