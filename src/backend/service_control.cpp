/*
 * Stops a workspace's server, reports whether it runs, and checks its liveness. Each entry first
 * rejects an invalid workspace id, then asks the tracked child and falls back to the pid file only
 * when that yields nothing. A pid file's process is acted on only when it passes an identity test;
 * otherwise the pid file and heartbeat are removed and it is left untouched.
 */
#include "backend/service_control.h"

#include "backend/graceful_stop.h"
#include "backend/heartbeat.h"
#include "backend/pid_file.h"
#include "backend/port_wait.h"
#include "backend/process_identity.h"
#include "backend/tracked_backend.h"
#include "core/text.h"
#include "root/workspace_files.h"
#include "root/workspace_id.h"

namespace tallowick {

namespace {

// The pid file path text is still reported when nothing runs.
ServiceStatus not_running(const std::string& workspace_id, std::string pid_file_text) {
  return build_service_status(workspace_id, false, std::nullopt, std::move(pid_file_text));
}

}  // namespace

Result<ServiceStatus> tallowick_service_stop(std::string workspace_id) {
  if (auto valid = check_workspace_id(workspace_id); !valid) return fail(valid.error());
  const std::string pid_file_text = path_text(pid_file_path(workspace_id));
  const std::uint16_t port = workspace_api_port(workspace_id);

  const bool stopped_tracked = stop_tracked_backend(workspace_id, port, [&] {
    remove_pid_file(workspace_id);
    wait_for_free_port(port);
    remove_heartbeat_file(workspace_id);
  });
  // When a tracked child was stopped, the pid file branch below is not reached.
  if (stopped_tracked) return not_running(workspace_id, pid_file_text);

  // A missing or unreadable pid file goes straight to the cleanup.
  if (auto pid_file = read_pid_file(workspace_id)) {
    // A pid that no longer names this workspace's server is left alone.
    if (is_workspace_backend_process(workspace_id, pid_file->started_at, pid_file->pid)) {
      // A failed stop returns before remove_server_files, so the files still name the process for
      // a later try.
      if (auto stopped = graceful_stop_pid(pid_file->pid, port); !stopped)
        return fail("failed to stop service: " + stopped.error());
    }
  }
  // Also reached when the pid named some other process: its files go, the process is not
  // signalled.
  remove_server_files(workspace_id);
  wait_for_free_port(port);
  return not_running(workspace_id, pid_file_text);
}

ServiceStatus tallowick_service_status(std::string workspace_id) {
  // Nothing is built from an id that could leave the data root.
  if (!check_workspace_id(workspace_id)) return ServiceStatus{};
  const std::string pid_file_text = path_text(pid_file_path(workspace_id));
  // A child that cannot be asked counts as ended here.
  if (auto tracked = ask_tracked_backend(workspace_id, ChildState::Exited, EndedFiles::Remove)) {
    if (tracked->state == ChildState::Running)
      return build_service_status(workspace_id, true, tracked->pid, pid_file_text);
    return not_running(workspace_id, pid_file_text);
  }
  auto pid_file = read_pid_file(workspace_id);
  if (!pid_file) return not_running(workspace_id, pid_file_text);
  if (is_workspace_backend_process(workspace_id, pid_file->started_at, pid_file->pid))
    return build_service_status(workspace_id, true, pid_file->pid, pid_file_text);
  remove_server_files(workspace_id);
  return not_running(workspace_id, pid_file_text);
}

bool tallowick_check_pid_alive(std::string workspace_id) {
  if (!check_workspace_id(workspace_id)) return false;
  // A child that cannot be asked counts as alive here.
  if (auto tracked = ask_tracked_backend(workspace_id, ChildState::Running, EndedFiles::Remove))
    return tracked->state != ChildState::Exited;
  auto pid_file = read_pid_file(workspace_id);
  if (!pid_file) return false;
  // Unlike the status, no start time is used: the process must carry the server image and not work
  // in another workspace's folder.
  if (!is_process_alive(pid_file->pid) || !is_backend_image(pid_file->pid) ||
      works_for_other_workspace(workspace_id, pid_file->pid)) {
    remove_server_files(workspace_id);
    return false;
  }
  // A live server with a stale heartbeat is taken as hung; the stop's result is ignored since the
  // files are removed and false returned either way.
  if (heartbeat_is_stale(workspace_id) == HeartbeatAge::Stale) {
    (void)graceful_stop_pid(pid_file->pid, workspace_api_port(workspace_id));
    remove_server_files(workspace_id);
    return false;
  }
  return true;
}

}  // namespace tallowick
