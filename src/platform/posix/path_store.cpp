#include "platform/path_store.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/file_io.h"
#include "core/os_error.h"
#include "platform/folders.h"
#include "platform/paths.h"

namespace tallowick::platform {
namespace {

constexpr std::string_view kAssignment = "PATH=";
constexpr std::string_view kInherited = "${PATH}";

// The last `PATH=` line (after blanks and an optional "export "): where it
// begins and ends in the text (its line end not included) and its value.
struct PathLine {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string value;
};

std::optional<PathLine> last_path_line(std::string_view text) {
  std::optional<PathLine> found;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t newline = text.find('\n', begin);
    std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    if (end > begin && text[end - 1] == '\r') --end;
    std::string_view line = text.substr(begin, end - begin);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.starts_with("export ")) line.remove_prefix(7);
    if (line.starts_with(kAssignment)) found = PathLine{begin, end, std::string(line.substr(kAssignment.size()))};
    if (newline == std::string_view::npos) break;
    begin = newline + 1;
  }
  return found;
}

std::optional<std::string> path_assignment(std::string_view text) {
  auto line = last_path_line(text);
  if (!line) return std::nullopt;
  return std::move(line->value);
}

std::string_view without_quotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// What the session environment file would read differently from the bytes
// written: expansions ("$"), escapes ("\\"), line ends, and at the start of
// the value the blanks it skips and the quotes that open a quoted value.
bool holds_literally(std::string_view value) {
  if (!value.empty() && std::string_view(" \t\"'").find(value.front()) != std::string_view::npos) return false;
  constexpr char kSpecial[] = {'$', '\\', '\n', '\r', '\0'};
  return value.find_first_of(std::string_view(kSpecial, sizeof kSpecial)) == std::string_view::npos;
}

// The user's value of a file's text, as read_user_path answers it.
std::string user_value(std::string_view text) {
  std::string value(without_quotes(path_assignment(text).value_or("")));
  if (value == kInherited) return std::string();
  const std::string suffix = std::string(1, kPathListSeparator) + std::string(kInherited);
  if (value.ends_with(suffix)) value.resize(value.size() - suffix.size());
  return value;
}

// Entries already in the file are written back as the user wrote them (a
// "${HOME}/bin" of theirs keeps its meaning); only the others must hold
// literally.
bool holds_new_entries_literally(const std::string& value, const std::string& current) {
  const auto kept = split_path_list(current);
  const auto entries = split_path_list(value);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (std::find(kept.begin(), kept.end(), entries[i]) != kept.end()) continue;
    // Past the first entry no blank or quote opens the value.
    if (!holds_literally(i == 0 ? entries[i] : "/" + entries[i])) return false;
  }
  return true;
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

PathStore default_path_store() {
  const std::filesystem::path config = config_home().value_or(".");
  return {config / "environment.d" / "60-tallowick-desktop.conf", "/etc/environment"};
}

std::vector<std::string> split_path_list(std::string_view value) {
  std::vector<std::string> entries;
  for (;;) {
    const std::size_t at = value.find(kPathListSeparator);
    entries.emplace_back(value.substr(0, at));
    if (at == std::string_view::npos) return entries;
    value.remove_prefix(at + 1);
  }
}

std::string join_path_list(const std::vector<std::string>& entries) {
  std::string value;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) value += kPathListSeparator;
    value += entries[i];
  }
  return value;
}

bool path_entry_matches(std::string_view entry, std::string_view folder) {
  auto bare = [](std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
  };
  return bare(entry) == bare(folder);
}

Result<std::string> read_user_path(const PathStore& store) {
  auto text = read_file_if_exists(store.user_file);
  if (!text) return fail(std::move(text).error());
  if (!*text) return std::string();
  return user_value(**text);
}

Result<void> write_user_path(const PathStore& store, const std::string& value) {
  // A link (into a folder of dotfiles) is written through, not replaced.
  const std::filesystem::path file = written_through(store.user_file);
  auto read = read_file_if_exists(file);
  if (!read) return fail(std::move(read).error());
  const std::string old = read->value_or("");
  if (!holds_new_entries_literally(value, user_value(old))) {
    return fail("the session environment file cannot hold this PATH literally: " + value);
  }
  // Only the PATH line changes: the user's own lines around it stay.
  const std::string line =
      value.empty() ? "" : std::string(kAssignment) + value + kPathListSeparator + std::string(kInherited);
  std::string text = old;
  if (const auto at = last_path_line(old)) {
    std::size_t end = at->end;
    // An empty value in front of the session's PATH would name the working folder: the line goes.
    if (line.empty()) end = old.find('\n', end) == std::string::npos ? old.size() : old.find('\n', end) + 1;
    text.replace(at->begin, end - at->begin, line);
  } else if (!line.empty()) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += line + "\n";
  }
  if (text == old && read->has_value()) return ok();
  if (is_blank(text) && file == store.user_file) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (ec) return fail(os_error_text(ec));
    return ok();
  }
  if (auto made = create_dir_all(file.parent_path()); !made) return made;
  return write_file_atomic(file, text);
}

std::optional<std::string> read_machine_path(const PathStore& store) {
  auto text = read_file(store.machine_file);
  if (!text) return std::nullopt;
  auto value = path_assignment(*text);
  if (!value) return std::nullopt;
  return std::string(without_quotes(*value));
}

}  // namespace tallowick::platform
