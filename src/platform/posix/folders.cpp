/*
 * Finds the user's home, configuration, Downloads and Desktop folders. home_dir prefers HOME and
 * falls back to the password database. config_home and user_folder build on it: user_folder reads
 * user-dirs.dirs under config_home and falls back to the usual folder name under home.
 * drop_unusable_base_dirs unsets XDG base-folder variables that are relative or name something
 * other than a folder, so lookups later in the process no longer see them.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_io.h"
#include "platform/env.h"

namespace tallowick::platform {

namespace fs = std::filesystem;

std::optional<fs::path> home_dir() {
  if (auto home = env_var("HOME"); home && !home->empty()) return fs::path(*home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system sets no limit, and 16384 bytes are used then; a buffer that
  // is still too small makes getpwuid_r fail, and the result is then none.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> config_home() {
  // A relative XDG_CONFIG_HOME is passed over just as an empty or unset one is, and ~/.config is
  // used instead.
  if (auto dir = env_var("XDG_CONFIG_HOME"); dir && !dir->empty() && dir->front() == '/') {
    return std::filesystem::path(*dir);
  }
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

std::vector<std::string> drop_unusable_base_dirs() {
  std::vector<std::string> dropped;
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    struct stat st {};
    // Usable means absolute and either a folder or not there yet (ENOENT), so it can still be
    // made. "/tmp/cfg" that does not exist is kept; "cfg", a path to a regular file, or one that
    // stat cannot reach (EACCES) is dropped.
    const bool usable = value[0] == '/' && (::stat(value, &st) == 0 ? S_ISDIR(st.st_mode) : errno == ENOENT);
    if (usable) continue;
    // Each dropped variable is reported as "NAME=value" before it is unset.
    dropped.push_back(std::string(name) + "=" + value);
    ::unsetenv(name);
  }
  return dropped;
}

namespace {

// The quoted value of `key` in the last line of user-dirs.dirs that sets it,
// its backslash escapes undone; the file is written as shell assignments.
std::optional<std::string> user_dirs_value(std::string_view text, std::string_view key) {
  std::optional<std::string> value;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // A last line without a newline ends at the text's end, and end + 1 then moves pos past the
    // size, which ends the loop.
    pos = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // A longer key that merely begins with `key` fails the '=' test below and is skipped.
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with('=')) continue;
    line.remove_prefix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with('"')) continue;
    line.remove_prefix(1);
    std::string unquoted;
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      // A backslash takes the next character as it is; a backslash at the very end of the line is
      // kept, and that line then has no closing quote.
      if (line[i] == '\\' && i + 1 < line.size()) {
        unquoted += line[++i];
      } else if (line[i] == '"') {
        closed = true;
        break;
      } else {
        unquoted += line[i];
      }
    }
    // A line whose quote is never closed leaves the earlier value, so the last well-formed line
    // wins.
    if (closed) value = std::move(unquoted);
  }
  return value;
}

fs::path normal_folder(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  // "/home/u/Downloads/" normalizes with an empty filename, and its parent is "/home/u/Downloads";
  // "/" has no relative path and stays as it is.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();  // trailing "/"
  return normal;
}

// The folder a user-dirs value names: "$HOME" or "$HOME/..." under the home
// folder, or an absolute path; none for the home folder itself or any other
// form.
std::optional<fs::path> user_dirs_folder(const std::string& value, const fs::path& home) {
  fs::path folder;
  if (value == "$HOME" || value.starts_with("$HOME/")) {
    // For "$HOME/Downloads", substr(5) is "/Downloads", and relative_path turns it into
    // "Downloads" so that the / operator appends it to home rather than replacing home.
    folder = home / fs::path(value.substr(5)).relative_path();
  } else if (value.starts_with('/')) {
    folder = value;
  } else {
    return std::nullopt;
  }
  folder = normal_folder(folder);
  // "$HOME", "$HOME/" and "$HOME/." all normalize to home and give none.
  if (folder == normal_folder(home)) return std::nullopt;
  return folder;
}

}  // namespace

std::optional<fs::path> user_folder(UserFolder which) {
  const auto home = home_dir();
  if (!home) return std::nullopt;
  const bool downloads = which == UserFolder::Downloads;
  if (auto config = config_home()) {
    const fs::path file = *config / "user-dirs.dirs";
    std::error_code ec;
    // Only a regular file is read: a FIFO put there would block the read.
    if (fs::is_regular_file(file, ec)) {
      if (auto text = read_file(file)) {
        if (auto value = user_dirs_value(*text, downloads ? "XDG_DOWNLOAD_DIR" : "XDG_DESKTOP_DIR")) {
          // A configured folder is returned without checking that it exists; an unusable value
          // falls through to the usual name.
          if (auto folder = user_dirs_folder(*value, *home)) return folder;
        }
      }
    }
  }
  fs::path conventional = *home / (downloads ? "Downloads" : "Desktop");
  // The usual folder counts only if it is already a folder.
  if (path_is_dir(conventional)) return conventional;
  return std::nullopt;
}

Result<fs::path> create_downloads_dir() {
  std::optional<fs::path> dir = user_folder(UserFolder::Downloads);
  if (!dir) {
    const auto home = home_dir();
    if (!home) return fail("Cannot determine Downloads directory");
    // ~/Downloads is used even when it is missing, and create_dir_all below makes it.
    dir = *home / "Downloads";
  }
  if (auto created = create_dir_all(*dir); !created) return fail("Cannot create Downloads dir: " + created.error());
  return *dir;
}

}  // namespace tallowick::platform
