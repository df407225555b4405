#include "backend/launch_supervision.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "backend/auto_start_flag.h"
#include "backend/autostart_log.h"
#include "backend/graceful_stop.h"
#include "backend/health_answer.h"
#include "backend/heartbeat.h"
#include "backend/orphan_sweep.h"
#include "backend/pid_file.h"
#include "backend/process_identity.h"
#include "backend/service_start.h"
#include "core/json.h"
#include "core/panic.h"
#include "core/stderr.h"
#include "core/text.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "platform/folder_lock.h"
#include "platform/http_client.h"
#include "platform/process_info.h"
#include "python_env/server_version.h"
#include "root/app_state.h"
#include "root/data_root.h"
#include "root/root_migration.h"
#include "root/workspace_files.h"
#include "root/workspace_id.h"
#include "server_api/server_requests.h"

namespace tallowick {

namespace fs = std::filesystem;

namespace {

// A file name whose extension is exactly "lock": the text after the last
// dot, where that dot does not begin the name.
bool is_lock_file_name(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "lock") == 0;
}

void remove_lock_files(const fs::path& run, const std::vector<platform::DirEntry>& entries) {
  for (const platform::DirEntry& entry : entries) {
    // Files only: a folder of that name stays, as an unlink would leave it.
    if (!is_lock_file_name(entry.name) || entry.kind == platform::FileKind::directory) continue;
    (void)platform::remove_entry(run / entry.name);
  }
}

// A start killed after it spawned its server and before it wrote the pid
// file leaves its lock and a server that no pid file names: its status read
// not running, its stop waited for the port in vain and answered stopped,
// and the program's exit left it running. The server that works in the
// lock's workspace folder is given the pid file that the start would have
// written.
void adopt_servers_of_interrupted_starts(const std::vector<platform::DirEntry>& entries) {
  constexpr std::string_view kPrefix = "tallowick-";
  constexpr std::string_view kSuffix = ".lock";
  std::optional<std::vector<std::uint32_t>> servers;
  for (const platform::DirEntry& entry : entries) {
    const std::string_view name = entry.name;
    if (entry.kind == platform::FileKind::directory || name.size() <= kPrefix.size() + kSuffix.size() ||
        !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
      continue;
    const std::string id(name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()));
    if (!check_workspace_id(id) || read_pid_file(id)) continue;
    if (!servers) servers = find_backend_servers();
    const fs::path workspace = workspace_dir(id);
    for (std::uint32_t pid : *servers) {
      if (!platform::process_works_in(pid, workspace)) continue;
      if (auto started = platform::process_start_unix_secs(pid)) (void)write_pid_file(id, pid, *started);
      break;
    }
  }
}

std::string_view without_leading_v(std::string_view version) {
  while (version.starts_with('v')) version.remove_prefix(1);
  return version;
}

// The shipped server's version from its version file; empty when the file is
// missing, unreadable or blank.
std::string shipped_server_version(const BundledServer& server) {
  auto text = platform::read_file(bundled_version_file(server));
  if (!text || !is_valid_utf8(*text)) return "";
  return std::string(without_leading_v(trim(*text)));
}

// After an outdated server has been stopped: the pid files that name it or
// a dead process go, so that the start which follows does not meet them.
void forget_stopped_server(std::uint32_t stopped) {
  for (const PidFileEntry& entry : list_pid_files()) {
    if (entry.pid != stopped && is_process_alive(entry.pid)) continue;
    remove_server_files(entry.workspace_id);
  }
}

}  // namespace

void cleanup_run_dir_at_startup() {
  remove_stale_temp_files_in_root();
  remove_partial_copies_of_interrupted_move();
  const fs::path run = run_dir();
  if (!platform::path_exists(run)) return;
  // A start killed while it made its lock leaves the file the lock was made
  // as before it took its name.
  (void)platform::remove_left_locked_file_temps(run);
  if (auto entries = platform::list_dir(run)) {
    // A start under way in another copy of the program on this root holds its
    // lock: neither the lock nor the server it spawns is left by an
    // interrupted start. The others are held here until they are gone.
    std::vector<platform::FileHandle> taken;
    std::erase_if(*entries, [&](const platform::DirEntry& entry) {
      if (entry.kind == platform::FileKind::directory || !is_lock_file_name(entry.name)) return false;
      auto lock = platform::try_lock_file(run / entry.name);
      if (!lock) return false;
      if (!*lock) return true;
      taken.push_back(std::move(**lock));
      return false;
    });
    adopt_servers_of_interrupted_starts(*entries);
    remove_lock_files(run, *entries);
  }
  for (const PidFileEntry& entry : list_pid_files()) {
    if (is_workspace_backend_process(entry.workspace_id, entry.started_at, entry.pid)) {
      if (heartbeat_is_stale(entry.workspace_id) != HeartbeatAge::Stale) continue;
      (void)graceful_stop_pid(entry.pid, workspace_api_port(entry.workspace_id));
    }
    remove_server_files(entry.workspace_id);
  }
}

VersionCheckOutcome version_check(const BundledServer& server, std::string_view desktop_version, std::uint16_t port) {
  using enum VersionCheckOutcome;
  auto answer = platform::http_send(health_request(port));
  if (!answer) {
    append_autostart_log("[version_check] health check failed: " + answer.error().message);
    return NoServer;
  }
  if (!answer.response().success()) {
    append_autostart_log("[version_check] health check non-success: " + answer.response().status_text());
    return NoServer;
  }
  auto body = parse_json_strict(answer.response().body);
  if (!body) return KeepServer;
  const HealthAnswer health = read_health_answer(*body);

  const std::string running(without_leading_v(health.version));
  const std::string desktop(without_leading_v(desktop_version));
  if (running.empty() || running == "0.0.0-dev" || running == desktop) return KeepServer;

  const std::string shipped = shipped_server_version(server);
  if (!shipped.empty() && shipped == running) {
    eprint("Version mismatch: backend=" + running + " desktop=" + desktop + ", but bundled backend is also " + shipped +
           ". Restart would not help — keeping current backend.\n");
    return KeepServer;
  }
  eprint("Version mismatch: running=" + running + " bundled=" + (shipped.empty() ? "?" : shipped) +
         " desktop=" + desktop + ". Stopping old backend for upgrade...\n");
  if (!health.pid) {
    eprint("Cannot determine backend PID from health response; keeping current backend.\n");
    return KeepServer;
  }
  const std::uint32_t pid = *health.pid;
  // Whatever answers on a local port must not make the program kill an
  // arbitrary process.
  if (!is_our_backend_process(0, pid)) {
    eprint("Backend PID " + std::to_string(pid) +
           " from health response is not a Tallowick server process; keeping current backend.\n");
    return KeepServer;
  }
  if (auto stopped = graceful_stop_pid(pid, port); !stopped) {
    eprint("Failed to stop old backend (pid=" + std::to_string(pid) + "): " + stopped.error() +
           ". Keeping current backend.\n");
    return KeepServer;
  }
  forget_stopped_server(pid);
  eprint("Old backend (pid=" + std::to_string(pid) + ") stopped. New backend will be started automatically.\n");
  return OldServerStopped;
}

void backend_autostart_thread(const BundledServer& server, std::string venv_dir, std::string workspace_id) {
  auto panicked = run_guarded("auto-start", [&] {
    auto status = tallowick_service_start(server, std::move(venv_dir), std::move(workspace_id));
    if (!status) {
      append_autostart_log("[auto-start] FAILED: " + status.error());
      return;
    }
    const std::string pid = status->pid ? "Some(" + std::to_string(*status->pid) + ")" : "None";
    append_autostart_log(std::string("[auto-start] success: running=") + (status->running ? "true" : "false") +
                         ", pid=" + pid);
  });
  if (panicked) append_autostart_log("[auto-start] FAILED: " + panicked->message);
  // Also after a fatal error: the flag must never claim a start that is over.
  BACKEND_AUTO_STARTING.exchange(false);
}

void auto_start_backend_at_launch(const BundledServer& server, std::string_view app_version) {
  const AppStateFile state = load_app_state();
  if (!state.current_workspace_id) {
    append_autostart_log("[auto-start] skipped: no current_workspace_id in state");
    return;
  }
  const std::string workspace_id = *state.current_workspace_id;
  const std::uint16_t port = workspace_api_port(workspace_id);
  const bool need_start = version_check(server, app_version, port) != VersionCheckOutcome::KeepServer;
  append_autostart_log("[auto-start] app_version=" + std::string(app_version) + ", ws_id=" + workspace_id +
                       ", port=" + std::to_string(port) + ", need_start=" + (need_start ? "true" : "false"));
  if (!need_start) return;
  BACKEND_AUTO_STARTING.exchange(true);
  try {
    std::thread(backend_autostart_thread, server, path_text(resolve_root_dir() / "venv"), workspace_id).detach();
  } catch (const std::system_error& e) {
    append_autostart_log(std::string("[auto-start] FAILED: ") + e.what());
    BACKEND_AUTO_STARTING.exchange(false);
  }
}

}  // namespace tallowick
