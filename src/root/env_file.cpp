#include "root/env_file.h"

#include <map>
#include <optional>
#include <set>

#include "core/json.h"
#include "core/text.h"

namespace tallowick {
namespace {

std::string quoted(std::string_view s) { return to_json_text(Json(std::string(s))); }

// NUL, or a character that ends a line for the server's reader of the file
// (Python's str.splitlines): besides "\r" and "\n" also U+000B, U+000C,
// U+001C to U+001E, U+0085, U+2028 and U+2029. Either would make the server
// read other lines than the program does.
bool has_line_break_or_nul(std::string_view s) {
  if (s.find_first_of(std::string_view("\0\n\r\v\f\x1c\x1d\x1e", 8)) != std::string_view::npos) return true;
  return s.find("\xC2\x85") != std::string_view::npos || s.find("\xE2\x80\xA8") != std::string_view::npos ||
         s.find("\xE2\x80\xA9") != std::string_view::npos;
}

// `key` is trimmed and not empty, so white space inside it splits it in two.
Result<void> check_key(std::string_view key) {
  if (key.find_first_of("=#") != std::string_view::npos || split_white_space(key).size() > 1 ||
      has_line_break_or_nul(key))
    return fail("invalid .env key " + quoted(key) +
                ": a key must not contain \"=\", \"#\", white space, a line break or NUL");
  return ok();
}

Result<void> check_value(std::string_view key, std::string_view value) {
  if (has_line_break_or_nul(value))
    return fail("invalid value for .env key " + quoted(key) + ": a value must not contain a line break or NUL");
  return ok();
}

// The key of a setting line: the trimmed line up to its first "=", trimmed;
// none for blank lines, comments and lines without "=".
std::optional<std::string_view> line_key(std::string_view line) {
  const std::string_view trimmed = trim(line);
  if (trimmed.empty() || trimmed.front() == '#') return std::nullopt;
  const auto eq = trimmed.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return trim(trimmed.substr(0, eq));
}

}  // namespace

Result<void> check_env_entries(const std::vector<EnvEntry>& entries) {
  for (const auto& entry : entries) {
    const std::string_view key = trim(entry.key);
    if (key.empty()) continue;
    if (auto r = check_key(key); !r) return r;
    if (!trim(entry.value).empty()) {
      if (auto r = check_value(key, entry.value); !r) return r;
    }
  }
  return ok();
}

Result<std::string> update_env_text(std::string_view text, const std::vector<EnvEntry>& entries) {
  if (auto r = check_env_entries(entries); !r) return fail(std::move(r).error());
  std::set<std::string, std::less<>> removals;
  std::map<std::string, std::string, std::less<>> settings;  // byte order
  for (const auto& entry : entries) {
    const std::string_view key = trim(entry.key);
    if (key.empty()) continue;
    if (trim(entry.value).empty()) {
      removals.emplace(key);
    } else {
      settings.insert_or_assign(std::string(key), entry.value);
    }
  }
  if (removals.empty() && settings.empty()) return std::string(text);

  std::vector<std::string> lines;
  std::set<std::string_view> seen;
  for (const std::string_view line : text_lines(text)) {
    const auto key = line_key(line);
    if (!key) {
      lines.emplace_back(line);
    } else if (removals.contains(*key)) {
      seen.insert(*key);
    } else if (const auto it = settings.find(*key); it != settings.end()) {
      lines.push_back(it->first + "=" + it->second);
      seen.insert(*key);
    } else {
      lines.emplace_back(line);
    }
  }
  for (const auto& [key, value] : settings) {
    if (!seen.contains(key)) lines.push_back(key + "=" + value);
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(lines[i]);
  }
  if (!out.ends_with('\n')) out.push_back('\n');
  return out;
}

}  // namespace tallowick
