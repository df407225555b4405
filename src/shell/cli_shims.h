// Command-line shims: small scripts in `<folder of the program>/bin` that
// start the shipped server under short names (`tallowick`, `tk`), that
// folder optionally added to the user's PATH, and `cli.json` in the data root
// recording what was done so that it can be reported and undone.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_table.h"
#include "core/json_record.h"
#include "core/result.h"
#include "platform/path_store.h"

namespace tallowick {

struct CliSettings {
  std::filesystem::path app_dir;  // the folder of the running program
  platform::PathStore path_store;
};

// The running program's folder and the session's PATH store.
CliSettings default_cli_settings();

// `<app_dir>/bin`.
std::filesystem::path cli_bin_dir(const CliSettings& settings);

// `<root>/cli.json`.
struct CliConfig {
  std::vector<std::string> commands;
  bool add_to_path = false;
  std::string bin_dir;
  std::string installed_at;  // unix seconds, decimal

  static constexpr std::string_view json_name = "CliConfig";
  static constexpr auto json_fields() {
    return std::tuple{field("commands", &CliConfig::commands), field("addToPath", &CliConfig::add_to_path),
                      field("binDir", &CliConfig::bin_dir), field("installedAt", &CliConfig::installed_at)};
  }
};

// The recorded registration; none when cli.json is missing, unreadable or
// not a whole record.
std::optional<CliConfig> read_cli_config();

struct CliStatus {
  std::vector<std::string> registered_commands;
  bool in_path = false;
  std::string bin_dir;

  static constexpr std::string_view json_name = "CliStatus";
  static constexpr auto json_fields() {
    return std::tuple{field("registeredCommands", &CliStatus::registered_commands),
                      field("inPath", &CliStatus::in_path), field("binDir", &CliStatus::bin_dir)};
  }
};

// Writes one shim per name, adds the folder to the user's PATH when asked,
// records cli.json. Answers "CLI 命令已注册: {names}[ (已添加到 PATH)]".
Result<std::string> register_cli(const CliSettings& settings, const std::vector<std::string>& commands,
                                 bool add_to_path);

// What cli.json records, checked against the disk and the PATH values.
// Never fails.
CliStatus get_cli_status(const CliSettings& settings);

// Removes the recorded shims (only files that are still our shims), the PATH
// entry when the registration added it, the empty shim folder and cli.json.
// Answers "CLI 命令已注销", or "未找到 CLI 配置" without a registration.
Result<std::string> unregister_cli(const CliSettings& settings);

// Appends `folder` to the user's PATH unless an entry already names it.
Result<void> add_bin_to_user_path(const platform::PathStore& store, const std::string& folder);

void register_cli_commands(CommandTable& table, CliSettings settings);

}  // namespace tallowick
