/*
 * UTF-8 helpers built on valid_sequence_length, which measures one well-formed sequence or gives
 * 0. Trimming, splitting, validation, debug quoting and lossy decoding all walk text with it.
 * decode_at turns a measured sequence into a code point, and invalid_subpart_length sets how many
 * bad bytes one U+FFFD replaces.
 */
#include "core/text.h"

#include <cstdint>
#include <cstdio>

namespace tallowick {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence that starts at text[i], or 0 when the
// bytes there are not one. Follows the well-formed byte table of Unicode
// (table 3-7): no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t valid_sequence_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  // left counts the bytes from i to the end, so cont never reads past the view, and a sequence cut
  // off by the end gives 0.
  const std::size_t left = text.size() - i;
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) return 1;
  auto cont = [&](std::size_t k, std::uint8_t lo = 0x80, std::uint8_t hi = 0xBF) {
    return k < left && byte(i + k) >= lo && byte(i + k) <= hi;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // After E0 the second byte must be at least A0, ruling out overlong forms; after ED it must be
    // at most 9F, ruling out surrogates.
    const std::uint8_t lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const std::uint8_t hi = b0 == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // F0 needs a second byte of at least 90, and F4 one of at most 8F, keeping the value at or
    // below U+10FFFF.
    const std::uint8_t lo = b0 == 0xF0 ? 0x90 : 0x80;
    const std::uint8_t hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// Length of the maximal prefix of an ill-formed sequence at text[i] that
// counts as one error (at least one byte), as the Unicode "maximal subpart"
// practice for U+FFFD substitution says.
std::size_t invalid_subpart_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t b0 = byte(i);
  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  // Counts the lead, then each following byte that a valid sequence could still have there,
  // stopping at the first that cannot. Example: E0 80 gives 1, since 80 is below the A0 bound, so
  // 80 becomes its own error and two U+FFFD result; E2 82 41 gives 2.
  std::size_t len = 1;
  for (std::size_t k = 1; k <= need && i + k < text.size(); ++k) {
    const std::uint8_t b = byte(i + k);
    const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) break;
    ++len;
  }
  return len;
}

// len must come from valid_sequence_length; the masks drop the lead's length bits and each
// continuation's prefix. Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t len) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[i + k]); };
  switch (len) {
    case 1: return byte(0);
    case 2: return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
             (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

bool is_continuation(char c) { return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80; }

}  // namespace

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t len = valid_sequence_length(text, i);
    // An invalid byte stops the loop, so it is never trimmed.
    if (len == 0 || !is_white_space(decode_at(text, i, len))) break;
    i += len;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Steps back over at most three continuation bytes to the last character's lead; if the bytes
    // are not exactly one valid sequence ending at end, trimming stops. Example: a trailing E3 80
    // 80 (U+3000) gives start = end - 3 and len 3, so it is trimmed.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && is_continuation(text[start])) --start;
    const std::size_t len = valid_sequence_length(text, start);
    if (len != end - start || !is_white_space(decode_at(text, start, len))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = std::string_view::npos;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t len = valid_sequence_length(text, i);
    // Invalid bytes count as word characters and are passed one at a time.
    const bool space = len != 0 && is_white_space(decode_at(text, i, len));
    if (space && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, i - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = i;
    }
    i += len == 0 ? 1 : len;
  }
  // A word that runs to the end has no White_Space after it to close it.
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = valid_sequence_length(bytes, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string ascii_lowercase(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

std::string ascii_uppercase(std::string_view text) {
  std::string raised(text);
  for (char& c : raised) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return raised;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  std::size_t run_start = 0;  // start of the pending run of valid bytes
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t len = valid_sequence_length(bytes, i);
    if (len != 0) {
      i += len;
      continue;
    }
    // out is built only once an invalid sequence appears; a replacement can be longer than the
    // bytes it stands for, so the reserve allows some growth.
    if (out.empty()) out.reserve(bytes.size() + 8);
    out.append(bytes.substr(run_start, i - run_start));
    out.append(kReplacement);
    i += invalid_subpart_length(bytes, i);
    run_start = i;
  }
  // After any replacement run_start is past at least one byte, so 0 here means nothing was
  // replaced and the input is copied whole.
  if (run_start == 0) return std::string(bytes);
  out.append(bytes.substr(run_start));
  return out;
}

std::size_t cut_utf8_tail_length(std::string_view bytes) {
  // Finds the last byte that is not a continuation within three bytes of the end. The tail is held
  // back only when that byte is a lead with an unfinished sequence and every later byte fits so
  // far. Example: an ending of E2 82 gives 2, while a complete "é", E0 80 (subpart 1, back 2) or
  // three continuation bytes give 0.
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const std::size_t i = bytes.size() - back;
    if (is_continuation(bytes[i])) continue;
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    const bool begins_a_longer_one = lead >= 0xC2 && lead <= 0xF4 && valid_sequence_length(bytes, i) == 0;
    return begins_a_longer_one && invalid_subpart_length(bytes, i) == back ? back : 0;
  }
  return 0;
}

std::string_view tail_on_char_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // Skipping continuation bytes can make the tail up to three bytes shorter than max_bytes;
  // max_bytes 1 on "aé" gives an empty view.
  std::size_t start = text.size() - max_bytes;
  while (start < text.size() && is_continuation(text[start])) ++start;
  return text.substr(start);
}

std::string debug_quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = valid_sequence_length(text, i);
    // Each invalid byte is written alone as \x and two lowercase hex digits.
    if (len == 0) {
      const auto byte = static_cast<std::uint8_t>(text[i++]);
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
      continue;
    }
    const char32_t c = decode_at(text, i, len);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string debug_text_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quoted(items[i]);
  }
  out += ']';
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // "/" is outside this set and gets encoded, which keeps the text one path segment.
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// native() is taken as a byte string, so invalid bytes in a name show as U+FFFD instead of
// failing.
std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string join_texts(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // No separator goes before the first item, and an empty list gives "".
    if (i != 0) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace tallowick
