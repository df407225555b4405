#include "shell/cli_shims.h"

#include "core/clock.h"
#include "core/stderr.h"
#include "core/text.h"
#include "platform/atomic_file.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "platform/process_info.h"
#include "root/data_root.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPathValueLimit = 2048;

// The bytes of every shim: a POSIX shell script that runs
// `<its own folder>/../resources/tallowick-server/tallowick-server` with all
// of its arguments. Resolved from the shim's own location, so that it keeps
// working wherever the program's folder is; `exec` leaves no shell waiting
// behind the server.
constexpr std::string_view kShimText =
    "#!/bin/sh\n"
    "case $0 in */*) d=${0%/*} ;; *) d=. ;; esac\n"
    "exec \"$d/../resources/tallowick-server/tallowick-server\" \"$@\"\n";

// ASCII letters, digits, "-" and "_"; an empty name would name the shim
// folder itself.
bool is_command_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_';
    if (!ok) return false;
  }
  return true;
}

fs::path cli_config_path() { return resolve_root_dir() / "cli.json"; }

// The shipped server's launcher, which every shim runs. A server in the
// virtual environment alone leaves the shims nothing to run, so they are
// refused rather than written to fail at their first use.
Result<void> check_server_installed(const CliSettings& settings) {
  const fs::path bundled = settings.app_dir / "resources" / "tallowick-server" / "tallowick-server";
  const fs::path venv = resolve_root_dir() / "venv" / "bin" / "python";
  if (platform::path_exists(bundled)) return ok();
  const std::string b = path_text(bundled), v = path_text(venv);
  if (platform::path_exists(venv)) return fail("CLI 命令需要的服务启动程序不存在，未注册 (server launcher not found): " + b);
  eprint("[cli_backend_exe_path] not found. checked:\n  bundled: " + b + "\n  venv: " + v + "\n");
  return fail("未找到后端可执行文件（tallowick-server 或 venv python）\n已检查: " + b + " | " + v);
}

// Replaces rather than writes through whatever is at `path`, and makes the
// shim executable whatever the umask or an older file's bits say.
Result<void> write_shim(const fs::path& path) {
  auto file = platform::AtomicFile::create(path, 0755);
  if (!file) return fail(file.error());
  if (auto moded = file->set_mode(0755); !moded) return moded;
  if (auto written = file->handle().write_all(kShimText); !written) return written;
  return file->commit();
}

bool is_our_shim(const fs::path& path) {
  const auto info = platform::file_info(path, platform::Links::no_follow);
  if (!info || info->kind != platform::FileKind::regular) return false;
  auto bytes = platform::read_file(path);
  return bytes && *bytes == kShimText;
}

bool names_folder(const std::optional<std::string>& value, std::string_view folder) {
  if (!value) return false;
  for (const auto& entry : platform::split_path_list(*value)) {
    if (platform::path_entry_matches(entry, folder)) return true;
  }
  return false;
}

void remove_path_entry(const platform::PathStore& store, std::string_view folder) {
  auto current = platform::read_user_path(store);
  if (!current || current->empty()) return;
  std::vector<std::string> kept;
  for (auto& entry : platform::split_path_list(*current)) {
    if (!platform::path_entry_matches(entry, folder)) kept.push_back(std::move(entry));
  }
  const std::string value = platform::join_path_list(kept);
  if (value != *current) (void)platform::write_user_path(store, value);
}

void remove_if_empty_folder(const fs::path& dir) {
  // A folder that still holds something refuses to go.
  const auto info = platform::file_info(dir, platform::Links::no_follow);
  if (info && info->kind == platform::FileKind::directory) (void)platform::remove_entry(dir);
}

}  // namespace

CliSettings default_cli_settings() { return {platform::current_exe_dir(), platform::default_path_store()}; }

fs::path cli_bin_dir(const CliSettings& settings) { return settings.app_dir / "bin"; }

std::optional<CliConfig> read_cli_config() {
  auto text = platform::read_file(cli_config_path());
  if (!text) return std::nullopt;
  auto config = parse_record<CliConfig>(*text);
  if (!config) return std::nullopt;
  return std::move(*config);
}

Result<void> add_bin_to_user_path(const platform::PathStore& store, const std::string& folder) {
  if (folder.find(platform::kPathListSeparator) != std::string::npos) {
    return fail("写入 PATH 注册表失败: a folder whose path holds \"" +
                std::string(1, platform::kPathListSeparator) + "\" cannot be a PATH entry: " + folder);
  }
  auto current = platform::read_user_path(store);
  if (!current) return fail("无法打开用户环境变量注册表: " + current.error());
  if (names_folder(*current, folder)) return ok();
  const std::string value =
      current->empty() ? folder : *current + platform::kPathListSeparator + folder;
  if (value.size() >= kPathValueLimit) return fail("PATH 环境变量已接近长度限制 (2048)，无法追加");
  if (auto written = platform::write_user_path(store, value); !written) {
    return fail("写入 PATH 注册表失败: " + written.error());
  }
  return ok();
}

Result<std::string> register_cli(const CliSettings& settings, const std::vector<std::string>& commands,
                                 bool add_to_path) {
  if (commands.empty()) return fail("至少需要选择一个命令名称");
  for (const auto& name : commands) {
    if (!is_command_name(name)) return fail("命令名 '" + name + "' 包含非法字符");
  }
  const fs::path bin = cli_bin_dir(settings);
  // cli.json and the PATH entry hold the folder as text: a folder whose path
  // is no UTF-8 would be recorded as another one, where no shim lies.
  if (!is_valid_utf8(bin.native())) return fail("CLI 命令目录的路径不是 UTF-8 文本，无法注册: " + path_text(bin));
  if (auto made = platform::create_dir_all(bin); !made) return fail("创建 bin 目录失败: " + made.error());
  if (auto installed = check_server_installed(settings); !installed) return fail(installed.error());
  for (const auto& name : commands) {
    if (auto written = write_shim(bin / name); !written) {
      return fail("写入 " + path_text(bin / name) + " 失败: " + written.error());
    }
  }
  const std::string bin_text = path_text(bin);
  if (add_to_path) {
    if (auto added = add_bin_to_user_path(settings.path_store, bin_text); !added) return fail(added.error());
  }
  const CliConfig config{commands, add_to_path, bin_text, std::to_string(unix_seconds())};
  if (auto written = platform::write_file_atomic(cli_config_path(), to_pretty_json_text(to_json_value(config))); !written) {
    return fail("写入 cli.json 失败: " + written.error());
  }
  std::string answer = "CLI 命令已注册: ";
  for (std::size_t i = 0; i < commands.size(); ++i) answer += (i > 0 ? ", " : "") + commands[i];
  if (add_to_path) answer += " (已添加到 PATH)";
  return answer;
}

CliStatus get_cli_status(const CliSettings& settings) {
  auto config = read_cli_config();
  if (!config) return {{}, false, path_text(cli_bin_dir(settings))};
  CliStatus status;
  status.bin_dir = config->bin_dir;
  for (const auto& name : config->commands) {
    if (is_command_name(name) && platform::path_is_file(fs::path(config->bin_dir) / name)) {
      status.registered_commands.push_back(name);
    }
  }
  const auto& store = settings.path_store;
  status.in_path = names_folder(platform::read_machine_path(store), config->bin_dir);
  if (!status.in_path) {
    auto user = platform::read_user_path(store);
    status.in_path = user && names_folder(*user, config->bin_dir);
  }
  return status;
}

Result<std::string> unregister_cli(const CliSettings& settings) {
  auto config = read_cli_config();
  if (!config) return fail("未找到 CLI 配置");
  const fs::path bin = config->bin_dir;
  for (const auto& name : config->commands) {
    if (is_command_name(name) && is_our_shim(bin / name)) (void)platform::remove_entry(bin / name);
  }
  // The machine's PATH is never written; only the user's entry goes.
  if (config->add_to_path) remove_path_entry(settings.path_store, config->bin_dir);
  remove_if_empty_folder(bin);
  (void)platform::remove_entry(cli_config_path());
  return std::string("CLI 命令已注销");
}

void register_cli_commands(CommandTable& table, CliSettings settings) {
  table.add("register_cli", RunKind::Sync,
            [settings](std::vector<std::string> commands, bool add_to_path) {
              return register_cli(settings, commands, add_to_path);
            },
            {"commands", "addToPath"});
  table.add("get_cli_status", RunKind::Sync, [settings] { return get_cli_status(settings); }, {});
  table.add("unregister_cli", RunKind::Sync, [settings] { return unregister_cli(settings); }, {});
}

}  // namespace tallowick
