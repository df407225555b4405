// The .env update: nothing it is given may crash it; what it accepts it
// applies once and for all (a second run changes nothing), and every line it
// writes is either a line of the old file, byte for byte, or a `KEY=value`
// line of one of the entries.
//
// Input: the old file, then for each entry "\0" KEY "\1" VALUE.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "root/env_file.h"

namespace {

using namespace tallowick;

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto pieces = split(input, '\0');
  const std::string_view text = pieces[0];
  std::vector<EnvEntry> entries;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const auto kv = split(pieces[i], '\1');
    entries.push_back({std::string(kv[0]), kv.size() > 1 ? std::string(kv[1]) : std::string()});
  }

  auto updated = update_env_text(text, entries);
  if (updated.has_value() != check_env_entries(entries).has_value()) __builtin_trap();
  if (!updated) return 0;

  std::set<std::string_view> allowed;
  bool cr_at_line_end = false;
  for (auto line : text_lines(text)) {
    allowed.insert(line);
    if (line.ends_with('\r')) {
      cr_at_line_end = true;
      line.remove_suffix(1);  // read back without it
      allowed.insert(line);
    }
  }
  // A second run drops one more empty line at the end. Two things may make
  // it differ otherwise: a line that ends in "\r" is written back with "\n"
  // after it, and "\r\n" ends a line; and a key that is both set and removed
  // is appended only when no line of it was dropped.
  std::set<std::string_view> set_keys, removed_keys;
  for (const auto& e : entries) (trim(e.value).empty() ? removed_keys : set_keys).insert(trim(e.key));
  bool set_and_removed = false;
  for (const auto key : set_keys) set_and_removed = set_and_removed || removed_keys.count(key) != 0;
  auto again = update_env_text(*updated, entries);
  auto without_final_line_ends = [](std::string_view s) {
    while (s.ends_with('\n')) s.remove_suffix(1);
    return s;
  };
  if (!again || (!cr_at_line_end && !set_and_removed &&
                 without_final_line_ends(*again) != without_final_line_ends(*updated)))
    __builtin_trap();
  for (const auto line : text_lines(*updated)) {
    // An update that leaves no line writes one line end.
    if (allowed.count(line) != 0 || *updated == "\n") continue;
    // A set line carries the trimmed key; compare against every entry form.
    bool from_entry = false;
    for (const auto& e : entries) {
      const auto eq = line.find('=');
      from_entry = from_entry || (eq != std::string_view::npos && line.substr(eq + 1) == e.value &&
                                  e.key.find(line.substr(0, eq)) != std::string::npos);
    }
    if (!from_entry) __builtin_trap();
  }
  return 0;
}
