#include "platform/path_store.h"

#include <cerrno>
#include <system_error>

#include "platform/file_io.h"
#include "core/os_error.h"
#include "platform/folders.h"

namespace tallowick::platform {
namespace {

constexpr std::string_view kAssignment = "PATH=";
constexpr std::string_view kInherited = "${PATH}";

// The value of the last `PATH=` line (after an optional "export "), or none.
std::optional<std::string> path_assignment(std::string_view text) {
  std::optional<std::string> found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.starts_with("export ")) line.remove_prefix(7);
    if (line.starts_with(kAssignment)) found = std::string(line.substr(kAssignment.size()));
  }
  return found;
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
  std::string value(without_quotes(path_assignment(**text).value_or("")));
  if (value == kInherited) return std::string();
  const std::string suffix = std::string(1, kPathListSeparator) + std::string(kInherited);
  if (value.ends_with(suffix)) value.resize(value.size() - suffix.size());
  return value;
}

Result<void> write_user_path(const PathStore& store, const std::string& value) {
  if (value.empty()) {
    std::error_code ec;
    std::filesystem::remove(store.user_file, ec);
    if (ec) return fail(os_error_text(ec));
    return ok();
  }
  if (!holds_literally(value)) {
    return fail("the session environment file cannot hold this PATH literally: " + value);
  }
  if (auto made = create_dir_all(store.user_file.parent_path()); !made) return made;
  return write_file_atomic(store.user_file, std::string(kAssignment) + value + kPathListSeparator +
                                                std::string(kInherited) + "\n");
}

std::optional<std::string> read_machine_path(const PathStore& store) {
  auto text = read_file(store.machine_file);
  if (!text) return std::nullopt;
  auto value = path_assignment(*text);
  if (!value) return std::nullopt;
  return std::string(without_quotes(*value));
}

}  // namespace tallowick::platform
