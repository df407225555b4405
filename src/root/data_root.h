// The data root: the one folder under which the program keeps its data.
//
// Asked afresh at every call, in this order: the variable TALLOWICK_ROOT, the
// custom root recorded in root_config.json (which always lives in the default
// root), and the default root `<home>/.tallowick`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/json_record.h"

namespace tallowick {

// root_config.json
struct RootConfig {
  std::optional<std::string> custom_root;

  static constexpr std::string_view json_name = "RootConfig";
  static constexpr auto json_fields() {
    return std::tuple{field("custom_root", &RootConfig::custom_root, Presence::Optional)};
  }
};

struct RootDirInfo {
  std::string default_root;
  std::string current_root;
  std::optional<std::string> custom_root;

  static constexpr std::string_view json_name = "RootDirInfo";
  static constexpr auto json_fields() {
    return std::tuple{field("defaultRoot", &RootDirInfo::default_root),
                      field("currentRoot", &RootDirInfo::current_root), field("customRoot", &RootDirInfo::custom_root)};
  }
};

struct PlatformInfo {
  std::string os;
  std::string arch;
  std::string home_dir;
  std::string tallowick_root_dir;

  static constexpr std::string_view json_name = "PlatformInfo";
  static constexpr auto json_fields() {
    return std::tuple{field("os", &PlatformInfo::os), field("arch", &PlatformInfo::arch),
                      field("homeDir", &PlatformInfo::home_dir),
                      field("tallowickRootDir", &PlatformInfo::tallowick_root_dir)};
  }
};

// `<home>/.tallowick`, or `./.tallowick` without a home folder.
std::filesystem::path default_root_dir();
std::filesystem::path root_config_path();
std::filesystem::path custom_root_txt_path();

// The custom root named by root_config.json. A missing, unreadable or
// non-UTF-8 file gives none silently; an unparsable one warns on standard
// error and gives none.
std::optional<std::string> read_root_config();

// The root that TALLOWICK_ROOT names: its value when it is set, valid UTF-8
// and not empty (taken unchanged, blanks included).
std::optional<std::filesystem::path> env_root_dir();

// The data root in use. Never fails; may warn on standard error.
std::filesystem::path resolve_root_dir();

// Removes what atomic writes killed part-way left behind (temporary files
// untouched for an hour) beside the program's own files: in the default and
// the current data root, its run folder and each workspace folder. For the
// start-up clean-up; failures are passed over.
void remove_stale_temp_files_in_root();

RootDirInfo get_root_dir_info();
PlatformInfo get_platform_info();

}  // namespace tallowick
