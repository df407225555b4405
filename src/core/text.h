// Text helpers: Unicode White_Space trimming, lossy UTF-8 decoding and
// byte-limited tails that never split a character.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tallowick {

// True for the code points with the Unicode White_Space property.
bool is_white_space(char32_t c);

// Trims White_Space characters from both ends (or one end) of UTF-8 text.
// Bytes that are not valid UTF-8 are never trimmed.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// The words of a text: the runs between White_Space characters (leading,
// trailing and repeated White_Space give no empty word).
std::vector<std::string_view> split_white_space(std::string_view text);

// The lines of a text: cut after every "\n"; the "\n" and one "\r" before it
// belong to no line, and a final "\n" opens no empty line.
std::vector<std::string_view> text_lines(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// The text with the ASCII letters A-Z lowered (a-z raised); every other byte
// unchanged.
std::string ascii_lowercase(std::string_view text);
std::string ascii_uppercase(std::string_view text);

// Decodes bytes as UTF-8, replacing every maximal invalid subsequence with
// U+FFFD. Valid input comes back unchanged.
std::string lossy_utf8(std::string_view bytes);

// How many bytes at the end of `bytes` (0 to 3) begin a UTF-8 character
// whose last bytes are still to come: text that arrives in pieces keeps them
// for the next piece rather than decoding them as an error.
std::size_t cut_utf8_tail_length(std::string_view bytes);

// The last `max_bytes` bytes of UTF-8 text, moved forward to the first
// character boundary so that no character is split. Shorter text is returned
// whole.
std::string_view tail_on_char_boundary(std::string_view text, std::size_t max_bytes);

// A text as a double-quoted literal: backslash and double quote escaped,
// "\t", "\r", "\n", "\0", other control characters as "\u{1b}", bytes that
// are not UTF-8 as "\xff". A list of texts as ["a", "b"].
std::string debug_quoted(std::string_view text);
std::string debug_text_list(const std::vector<std::string>& items);

// Percent-encodes every byte but the unreserved characters of a URL
// (ASCII letters and digits, "-", ".", "_", "~"), so that the text stays one
// path segment.
std::string percent_encode(std::string_view text);

// A path as text for the interface and for messages: its bytes as lossy UTF-8.
std::string path_text(const std::filesystem::path& path);

// The texts joined with `separator` between each two.
std::string join_texts(const std::vector<std::string>& items, std::string_view separator);

}  // namespace tallowick
