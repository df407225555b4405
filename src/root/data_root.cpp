/*
 * Works out the data root afresh on every call. A custom root from root_config.json is used when
 * it, or at least its parent, exists; otherwise a warning is printed and the default is used. The
 * same functions fill the root-info and platform-info answers. At start-up they also remove stale
 * temporary files from the roots and workspace folders.
 */
#include "root/data_root.h"

#include <chrono>
#include <filesystem>

#include "core/stderr.h"
#include "core/text.h"
#include "platform/atomic_file.h"
#include "platform/env.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/system_info.h"
#include "root/workspace_id.h"

namespace tallowick {
namespace {

// Falls back to the current folder when no home folder is known.
std::filesystem::path profile_dir() { return platform::home_dir().value_or("."); }

// The path without its last component, ignoring trailing separators; none
// for "" and "/".
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& p) {
  // Example: "/a/b//" is trimmed to "/a/b", giving "/a". Trimming is needed because parent_path of
  // "/a/b/" would be "/a/b" itself. The loop keeps at least one character, so "/" stays "/".
  std::string s = p.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  if (s.empty() || s == "/") return std::nullopt;
  return std::filesystem::path(s).parent_path();
}

}  // namespace

std::filesystem::path default_root_dir() { return profile_dir() / ".tallowick"; }
std::filesystem::path root_config_path() { return default_root_dir() / "root_config.json"; }
std::filesystem::path custom_root_txt_path() { return default_root_dir() / "custom_root.txt"; }

std::optional<std::string> read_root_config() {
  const auto path = root_config_path();
  auto text = platform::read_file(path);
  // A non-UTF-8 file is dropped before parsing, so it never causes a warning.
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  auto config = parse_record<RootConfig>(*text);
  if (!config) {
    eprint("warning: failed to parse " + path_text(path) + ": " + config.error() + ", using defaults\n");
    return std::nullopt;
  }
  // An empty string is returned as it is; resolve_root_dir then treats it as unset.
  return config->custom_root;
}

std::optional<std::filesystem::path> env_root_dir() {
  auto env = platform::env_var_utf8("TALLOWICK_ROOT");
  // Only an empty value counts as unset; blanks are kept.
  if (!env || env->empty()) return std::nullopt;
  return std::filesystem::path(*env);
}

std::filesystem::path resolve_root_dir() {
  if (auto env = env_root_dir()) return *env;
  if (auto custom = read_root_config(); custom && !custom->empty()) {
    const std::filesystem::path candidate(*custom);
    // Only existence is checked, so a regular file is accepted as well as a folder.
    if (platform::path_exists(candidate)) return candidate;
    // A root not yet created is accepted when its parent exists: <home>/new passes, while
    // <home>/gone/root, with no <home>/gone, warns and falls back.
    if (auto parent = parent_of(candidate); parent && platform::path_exists(*parent)) return candidate;
    eprint("WARNING: custom root dir '" + *custom + "' is not accessible, falling back to default\n");
  }
  return default_root_dir();
}

RootDirInfo get_root_dir_info() {
  RootDirInfo info;
  info.default_root = path_text(default_root_dir());
  info.current_root = path_text(resolve_root_dir());
  info.custom_root = read_root_config();
  return info;
}

PlatformInfo get_platform_info() {
  PlatformInfo info;
  info.os = platform::os_name();
  info.arch = platform::machine_arch();
  info.home_dir = path_text(profile_dir());
  // Always the default root, even when TALLOWICK_ROOT or a custom root is in use.
  info.tallowick_root_dir = path_text(default_root_dir());
  return info;
}

void remove_stale_temp_files_in_root() {
  const std::filesystem::path root = resolve_root_dir();
  // The default root is cleaned even when another root is in use, since root_config.json always
  // lives there.
  for (const auto& folder : {default_root_dir(), root, root / "run"})
    (void)platform::remove_stale_temp_files(folder, platform::kStaleTempFileAge);
  const std::filesystem::path workspaces = workspaces_dir();
  // If the workspaces folder cannot be listed, the workspace folders are skipped.
  if (auto entries = platform::list_dir(workspaces)) {
    for (const platform::DirEntry& entry : *entries)
      (void)platform::remove_stale_temp_files(workspaces / entry.name, platform::kStaleTempFileAge);
  }
}

}  // namespace tallowick
