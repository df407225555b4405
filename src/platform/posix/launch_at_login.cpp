#include "platform/launch_at_login.h"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>

#include "core/os_error.h"
#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/paths.h"

namespace tallowick::platform {

namespace {

constexpr const char* kGroup = "Desktop Entry";

struct KeyFileFree {
  void operator()(GKeyFile* f) const { g_key_file_free(f); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

// Characters that make the Desktop Entry rules ask for a quoted argument.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string quoted_argument(std::string_view arg) {
  std::string out;
  const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  if (quote) out += '"';
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
    // Field codes start with "%" anywhere in the line, quoted or not.
    if (c == '%') out += '%';
  }
  if (quote) out += '"';
  return out;
}

bool is_false(GKeyFile* file, const char* key) {
  g_autofree char* value = g_key_file_get_value(file, kGroup, key, nullptr);
  return value != nullptr && g_strcmp0(g_strstrip(value), "false") == 0;
}

bool is_true(GKeyFile* file, const char* key) {
  g_autofree char* value = g_key_file_get_value(file, kGroup, key, nullptr);
  return value != nullptr && g_strcmp0(g_strstrip(value), "true") == 0;
}

// The program that the entry's Exec starts: its first argument, or the
// program that the shell form desktop_exec_value writes hands the shell as
// its $0. None when the line does not parse.
std::optional<std::string> started_program(GKeyFile* file) {
  g_autofree char* exec = g_key_file_get_string(file, kGroup, "Exec", nullptr);
  if (exec == nullptr) return std::nullopt;
  g_auto(GStrv) argv = nullptr;
  gint argc = 0;
  if (!g_shell_parse_argv(exec, &argc, &argv, nullptr)) return std::nullopt;
  const bool shell_form = argc >= 4 && g_strcmp0(argv[0], "/bin/sh") == 0 && g_strcmp0(argv[1], "-c") == 0;
  std::string program = argv[shell_form ? 3 : 0];
  for (std::size_t at = 0; (at = program.find("%%", at)) != std::string::npos; ++at) program.erase(at, 1);
  return program;
}

// A bare name is looked up on PATH, as the session does.
bool same_program(const std::string& named, const std::filesystem::path& program) {
  if (named == program.native()) return true;
  g_autofree char* found = named.find('/') == std::string::npos ? g_find_program_in_path(named.c_str()) : nullptr;
  const char* path = found != nullptr ? found : named.c_str();
  struct stat a {}, b {};
  return ::stat(path, &a) == 0 && ::stat(program.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool holdable(std::string_view text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) &&
         text.find('\0') == std::string_view::npos;
}

}  // namespace

Result<std::filesystem::path> autostart_entry_path(std::string_view app_id) {
  auto config = config_home();
  if (!config) return fail("cannot find the user's configuration folder (no home folder)");
  return *config / "autostart" / (std::string(app_id) + ".desktop");
}

Result<bool> launch_at_login_enabled(const LoginLaunch& launch) {
  auto entry = autostart_entry_path(launch.app_id);
  if (!entry) return fail(std::move(entry).error());
  auto text = read_file_if_exists(*entry);
  if (!text) return fail(std::move(text).error());
  if (!*text) return false;
  KeyFile file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), (*text)->data(), (*text)->size(), G_KEY_FILE_NONE, nullptr) ||
      !g_key_file_has_group(file.get(), kGroup)) {
    return false;
  }
  if (is_true(file.get(), "Hidden") || is_false(file.get(), "X-GNOME-Autostart-enabled")) return false;
  // An entry left by a copy of the program elsewhere (an older install that
  // was moved or removed) does not start this one at login.
  const auto program = started_program(file.get());
  return program && same_program(*program, launch.program);
}

std::string desktop_exec_value(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // GIO takes an entry only when the program that its Exec names exists, and
  // it looks before it turns "%%" into "%": a program whose path holds a "%"
  // is started by the shell, which every session finds, as its $0. (env
  // would take a path that also holds "=" for a variable to set.)
  std::string line = program.native().find('%') != std::string::npos
                         ? "/bin/sh -c " + quoted_argument("exec \"$0\" \"$@\"") + ' '
                         : "";
  line += quoted_argument(program.native());
  for (const auto& arg : args) line += ' ' + quoted_argument(arg);
  return line;
}

Result<void> enable_launch_at_login(const LoginLaunch& launch) {
  auto entry = autostart_entry_path(launch.app_id);
  if (!entry) return fail(std::move(entry).error());
  if (!holdable(launch.name) || !holdable(launch.program.native())) {
    return fail("a desktop entry cannot hold this name or program path (not UTF-8)");
  }
  for (const auto& arg : launch.args) {
    if (!holdable(arg)) return fail("a desktop entry cannot hold this argument (not UTF-8)");
  }
  // A link to the entry (from a folder of dotfiles) is written through.
  const std::filesystem::path path = written_through(*entry);
  // An entry already there keeps what the user put into it: comments, keys
  // of their own, and the arguments they gave this program.
  KeyFile file(g_key_file_new());
  const auto text = read_file_if_exists(path);
  const bool kept = text && *text &&
                    g_key_file_load_from_data(file.get(), (*text)->data(), (*text)->size(),
                                              GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
                                              nullptr) &&
                    g_key_file_has_group(file.get(), kGroup);
  if (!kept) file.reset(g_key_file_new());
  const auto program = kept ? started_program(file.get()) : std::nullopt;
  auto set_default = [&](const char* key, const char* value) {
    if (!g_key_file_has_key(file.get(), kGroup, key, nullptr)) g_key_file_set_string(file.get(), kGroup, key, value);
  };
  g_key_file_set_string(file.get(), kGroup, "Type", "Application");
  set_default("Version", "1.0");
  set_default("Name", launch.name.c_str());
  if (!program || !same_program(*program, launch.program)) {
    g_key_file_set_string(file.get(), kGroup, "Exec", desktop_exec_value(launch.program, launch.args).c_str());
  }
  set_default("Terminal", "false");
  g_key_file_remove_key(file.get(), kGroup, "Hidden", nullptr);
  g_key_file_set_string(file.get(), kGroup, "X-GNOME-Autostart-enabled", "true");
  gsize size = 0;
  g_autofree char* data = g_key_file_to_data(file.get(), &size, nullptr);
  if (auto made = create_dir_all(path.parent_path()); !made) return made;
  return write_file_atomic(path, std::string_view(data, size), 0644);
}

Result<void> disable_launch_at_login(const LoginLaunch& launch) {
  auto entry = autostart_entry_path(launch.app_id);
  if (!entry) return fail(std::move(entry).error());
  std::error_code ec;
  std::filesystem::remove(*entry, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(os_error_text(ec));
  return ok();
}

}  // namespace tallowick::platform
