#include "backend/service_start.h"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "backend/autostart_log.h"
#include "backend/graceful_stop.h"
#include "backend/heartbeat.h"
#include "backend/pid_file.h"
#include "backend/port_wait.h"
#include "backend/process_identity.h"
#include "backend/service_log.h"
#include "backend/tracked_backend.h"
#include "core/clock.h"
#include "core/stderr.h"
#include "core/text.h"
#include "platform/beneath.h"
#include "platform/file_handle.h"
#include "platform/file_io.h"
#include "platform/folder_lock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "python_env/bundled_server.h"
#include "python_env/inherited_python_env.h"
#include "python_env/optional_modules.h"
#include "python_env/venv_python.h"
#include "root/data_root.h"
#include "root/root_migration.h"
#include "root/workspace_files.h"
#include "root/workspace_id.h"
#include "root/workspace_scaffold.h"

namespace tallowick {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLogTailBytes = 6000;
constexpr auto kSettleTime = std::chrono::milliseconds(500);

// Deletes the start lock on every way out of the start that created it, and
// holds it locked meanwhile: the start-up clean-up of another copy of the
// program on the same root leaves a lock so held to the start under way.
struct StartLock {
  fs::path path;
  platform::FileHandle held;
  StartLock(fs::path p, platform::FileHandle h) : path(std::move(p)), held(std::move(h)) {}
  StartLock(const StartLock&) = delete;
  StartLock& operator=(const StartLock&) = delete;
  ~StartLock() { (void)platform::remove_entry(path); }
};

struct ServerProgram {
  fs::path program;
  std::vector<std::string> args;
};

// The shipped server executable, or the virtual environment's interpreter
// running the server package.
ServerProgram choose_server_program(const BundledServer& bundled, const std::string& venv_dir) {
  const fs::path shipped = shipped_server_path(bundled);
  if (platform::path_exists(shipped)) return {shipped, {"serve"}};
  const auto exe = platform::current_exe_path();
  eprint("[backend] bundled tallowick-server not found at: " + path_text(shipped) + "\n" +
         "[backend] current_exe: " + (exe ? "Some(" + debug_quoted(exe->native()) + ")" : std::string("None")) +
         "\n" + "[backend] falling back to venv python in: " + venv_dir + "\n");
  return {venv_pythonw_path(venv_dir), {"-m", "tallowick.main", "serve"}};
}

// The server runs in the workspace folder, so the paths it is given are
// absolute: a data root given as a relative path (TALLOWICK_ROOT=data) named
// folders below the workspace from there, where none are.
std::string from_here(const fs::path& path) {
  auto absolute = platform::absolute_path(path);
  return absolute ? absolute->native() : path.native();
}

std::string each_from_here(const std::string& list) {
  std::string joined;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = list.find(';', start);
    joined += from_here(list.substr(start, end - start));
    if (end == std::string::npos) return joined;
    joined += ';';
    start = end + 1;
  }
}

platform::Command server_command(const ServerProgram& server, const fs::path& workspace, const fs::path& root) {
  platform::Command command{.program = server.program, .args = server.args, .cwd = workspace, .new_session = true};
  clear_inherited_python_env(command);
  command.env.set("PYTHONUTF8", "1");
  command.env.set("PYTHONIOENCODING", "utf-8");
  command.env.set("PYTHONUNBUFFERED", "1");
  command.env.set("NO_COLOR", "1");
  command.env.set("LLM_ENDPOINTS_CONFIG", from_here(workspace / "data" / "llm_endpoints.json"));
  command.env.set("TALLOWICK_ROOT", from_here(root));
  if (auto module_paths = optional_modules_pythonpath())
    command.env.set("TALLOWICK_MODULE_PATHS", each_from_here(*module_paths));
  const fs::path browsers = modules_dir() / "browser" / "browsers";
  if (platform::path_exists(browsers)) command.env.set("PLAYWRIGHT_BROWSERS_PATH", from_here(browsers));
  return command;
}

std::string port_busy_text(std::uint16_t port) {
  const std::string p = std::to_string(port);
  return "端口 " + p + " 已被占用，无法启动后端服务。\n可能原因：上次关闭后端口尚未释放、或有其他程序占用该端口。\n"
         "请稍后重试，或检查是否有其他程序占用端口 " + p + "。";
}

std::string missing_program_text(const BundledServer& bundled, const fs::path& program) {
  const std::string path = path_text(program);
  return "后端可执行文件不存在: " + path + "\n已检查路径:\n  - bundled: " + path_text(bundled.dir) + "/" +
         std::string(kShippedServerName) + "\n  - venv: " + path +
         "\n请尝试: 1) 重新安装桌面端  2) 运行 quickstart.sh 创建 venv";
}

std::string early_exit_text(std::uint32_t pid, const std::string& workspace_id) {
  // Only the end of the log is read: it is never rotated and may have grown
  // to gigabytes. The byte before the tail tells whether a character is cut
  // at its start; a tail that is no UTF-8 is not shown.
  auto end = read_serve_log_end(workspace_id, kLogTailBytes + 1);
  std::string_view tail;
  if (end && *end) tail = tail_on_char_boundary((*end)->bytes, kLogTailBytes);
  if (!is_valid_utf8(tail)) tail = {};
  return "tallowick serve 似乎启动后立即退出（PID=" + std::to_string(pid) + "）。\n请查看服务日志：" +
         path_text(serve_log_path(workspace_id)) + "\n\n--- log tail ---\n" + std::string(tail);
}

// The running server that an earlier start left: the tracked child of the
// workspace, or the pid file's process when it is ours and not hung. Files
// that name anything else are deleted, a hung server is stopped.
std::optional<std::uint32_t> running_server(const std::string& workspace_id) {
  auto tracked = ask_tracked_backend(workspace_id, ChildState::Exited, EndedFiles::Keep);
  if (tracked && tracked->state == ChildState::Running) return tracked->pid;
  auto pid_file = read_pid_file(workspace_id);
  if (!pid_file) return std::nullopt;
  if (is_workspace_backend_process(workspace_id, pid_file->started_at, pid_file->pid)) {
    if (heartbeat_is_stale(workspace_id) != HeartbeatAge::Stale) return pid_file->pid;
    (void)graceful_stop_pid(pid_file->pid, read_workspace_api_port(workspace_id));
  }
  remove_server_files(workspace_id);
  return std::nullopt;
}

Result<ServiceStatus> start_locked(const BundledServer& bundled, const std::string& venv_dir,
                                   const std::string& workspace_id, const fs::path& root,
                                   const std::string& pid_file_text) {
  const fs::path workspace = workspace_dir(workspace_id);
  if (auto laid_out = ensure_workspace_scaffold(workspace); !laid_out) return fail(laid_out.error());

  const std::uint16_t port = workspace_api_port(workspace_id);
  if (!wait_for_free_port(port)) return fail(port_busy_text(port));

  const ServerProgram server = choose_server_program(bundled, venv_dir);
  const bool exists = platform::path_exists(server.program);
  append_autostart_log("[service_start] exe=" + path_text(server.program) + ", exists=" + (exists ? "true" : "false"));
  if (!exists) return fail(missing_program_text(bundled, server.program));

  // The server writes in its workspace: its log is opened beneath the
  // workspace folder, never through a link leading out, never blocking.
  const fs::path log_relative(kServeLogRelativePath);
  auto logs = platform::resolve_beneath(workspace, log_relative.parent_path().native(),
                                        platform::MissingFolders::create);
  if (!logs) return fail("create logs dir failed: " + logs.error());
  auto log_file = platform::open_for_append(logs->folder, log_relative.filename().string());
  if (!log_file) return fail("open log failed: " + log_file.error());
  auto log_clone = log_file->try_clone();
  if (!log_clone) return fail("clone log failed: " + log_clone.error());

  platform::Command command = server_command(server, workspace, root);
  command.out = platform::Stdio::to_file(std::make_shared<const platform::FileHandle>(std::move(*log_file)));
  command.err = platform::Stdio::to_file(std::make_shared<const platform::FileHandle>(std::move(*log_clone)));
  auto child = platform::spawn(command);
  if (!child) {
    const std::string text = "spawn tallowick serve failed: " + child.error();
    append_autostart_log("[service_start] " + text);
    return fail(text);
  }
  const std::uint32_t pid = child->pid();
  append_autostart_log("[service_start] spawned pid=" + std::to_string(pid));

  const std::uint64_t started_at = unix_seconds();
  if (auto written = write_pid_file(workspace_id, pid); !written) {
    // Without its pid file nothing would ever find this server again.
    (void)child->kill();
    (void)child->wait();
    return fail(written.error());
  }
  track_backend(TrackedBackend{std::move(*child), workspace_id, started_at, pid});

  std::this_thread::sleep_for(kSettleTime);
  // A record that has gone to another start meanwhile leaves the pid to tell.
  if (backend_still_runs(pid)) return build_service_status(workspace_id, true, pid, pid_file_text);
  remove_pid_file(workspace_id);
  // The server led a process group of its own. A copy of it that went on in
  // the background (a server that forks and lets its first process end)
  // held the port while nothing named or tracked it, so the start said the
  // server had ended, and the next one failed on the busy port.
  (void)platform::kill_process_group(pid);
  return fail(early_exit_text(pid, workspace_id));
}

}  // namespace

fs::path shipped_server_path(const BundledServer& server) { return server.dir / kShippedServerName; }

fs::path start_lock_path(std::string_view workspace_id) {
  return run_dir() / ("tallowick-" + std::string(workspace_id) + ".lock");
}

fs::path serve_log_path(std::string_view workspace_id) {
  return workspace_dir(workspace_id) / kServeLogRelativePath;
}

Result<ServiceStatus> tallowick_service_start(const BundledServer& server, std::string venv_dir,
                                              std::string workspace_id) {
  if (auto valid = check_workspace_id(workspace_id); !valid) return fail(valid.error());
  append_autostart_log("[service_start] called: ws=" + workspace_id + ", venv=" + venv_dir);
  // No move or reset of the root may begin before the pid file names the
  // server, nor may a start begin during one.
  auto starting = begin_server_start();
  if (!starting) {
    append_autostart_log("[service_start] FAIL: " + starting.error());
    return fail(std::move(starting).error());
  }

  const fs::path root = resolve_root_dir();
  if (auto made = platform::create_dir_all(root / "run"); !made) {
    const std::string text = "create run dir failed: " + made.error();
    append_autostart_log("[service_start] FAIL: " + text);
    return fail(text);
  }
  const std::string pid_file_text = path_text(pid_file_path(workspace_id));

  if (auto pid = running_server(workspace_id)) return build_service_status(workspace_id, true, *pid, pid_file_text);
  remove_heartbeat_file(workspace_id);

  const fs::path lock_path = start_lock_path(workspace_id);
  auto created = platform::create_locked_file(lock_path);
  // Only a lock that is there means another start: a run folder that refuses
  // the file must not send the user to wait for one that never ends.
  if (!created) return fail("create start lock failed: " + created.error());
  if (!*created) return fail("另一个启动操作正在进行中，请稍候");
  const StartLock lock(lock_path, std::move(**created));
  // A restore of a backup into the workspace under way, in this or another
  // copy of the program, ends before the server is spawned, and one asked
  // meanwhile waits for the start to end and then asks the server: a server
  // spawned beside a local restore read a half-restored workspace, and a log
  // that the restore put in place of the one the server appends to took
  // everything the server wrote from then on.
  const fs::path workspace = workspace_dir(workspace_id);
  (void)platform::create_dir_all(workspace);
  const platform::FileHandle restores_held_off = hold_workspace_folder(workspace);
  return start_locked(server, venv_dir, workspace_id, root, pid_file_text);
}

}  // namespace tallowick
