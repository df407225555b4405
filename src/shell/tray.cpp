#include "shell/tray.h"

#include <chrono>
#include <thread>

#include "backend/graceful_stop.h"
#include "backend/orphan_sweep.h"
#include "backend/pid_file.h"
#include "backend/stop_all.h"
#include "backend/tracked_backend.h"
#include "core/text.h"
#include "platform/desktop_open.h"
#include "root/app_state.h"
#include "root/workspace_files.h"
#include "server_api/server_requests.h"

namespace tallowick {

namespace {

constexpr const char* kQuitFailed =
    "退出失败：后台服务仍在运行。\n\n请先在\u201c状态面板\u201d点击\u201c停止服务\u201d，确认状态变为\u201c未运行\u201d后再退出。"
    "\n\n仍在运行的进程：";

// Shown and focused; a minimised window stays minimised.
void show_and_focus(AppHandle& app) {
  app.show_window("main");
  app.focus_window("main");
}

// Shown, restored and focused.
void bring_to_front(AppHandle& app) {
  app.show_window("main");
  app.unminimize_window("main");
  app.focus_window("main");
}

// The tracked server goes first, through its own handle; the slot stays
// empty, so a later quit goes on with the pid files and the sweep alone.
void end_tracked_backend() {
  (void)stop_any_tracked_backend(workspace_api_port, remove_pid_file);
}

// Every server of the program is asked to stop and, failing that, killed
// (those that another running copy of the program claims are left to it);
// then, after a pause for them to go, what still runs is listed:
// "{workspace} (PID={pid})" per pid file, "orphan PID={pid}" per process
// that a second sweep found.
std::vector<std::string> stop_servers_for_quit() {
  end_tracked_backend();
  for (const auto& entry : list_pid_files()) {
    if (entry.started_by == kExternalStarter || claimed_by_another_copy(entry)) continue;
    (void)stop_pid_file_backend(entry, read_workspace_api_port(entry.workspace_id));
  }
  (void)kill_orphan_backends(OtherCopies::spared);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  std::vector<std::string> left;
  for (const auto& entry : keep_live_own_backends(list_pid_files())) {
    left.push_back(entry.workspace_id + " (PID=" + std::to_string(entry.pid) + ")");
  }
  for (const auto pid : kill_orphan_backends(OtherCopies::spared)) left.push_back("orphan PID=" + std::to_string(pid));
  return left;
}

}  // namespace

void tray_menu_handler(AppHandle& app, const std::string& item_id) {
  if (item_id == "open_status") {
    show_and_focus(app);
    app.emit("open_status", Json::object());
  } else if (item_id == "open_web") {
    open_web_console();
  } else if (item_id == "show") {
    show_and_focus(app);
  } else if (item_id == "hide") {
    app.hide_window("main");
  } else if (item_id == "quit") {
    quit_from_tray(app);
  }
}

void tray_icon_handler(AppHandle& app, framework::TrayClick) {
  bring_to_front(app);
  app.emit("open_status", Json::object());
}

void set_tray_backend_status(AppHandle& app, std::string status) {
  const char* tooltip = status == "alive"      ? "Tallowick - Running"
                        : status == "degraded" ? "Tallowick - Backend Unresponsive"
                        : status == "dead"     ? "Tallowick - Backend Stopped"
                                               : "Tallowick";
  (void)app.set_tray_tooltip(tooltip);
  // No notification service is no error: nothing shows.
  if (status == "dead") (void)app.notify("Tallowick", "Backend service has stopped");
}

void open_web_console() {
  const std::string workspace = load_app_state().current_workspace_id.value_or("default");
  (void)platform::open_uri_with_default(server_url(workspace_api_port(workspace), kWebConsoleRoute));
}

void quit_from_tray(AppHandle& app) {
  const auto left = stop_servers_for_quit();
  if (left.empty()) return app.exit(0);
  bring_to_front(app);
  app.emit("open_status", Json::object());
  app.emit("quit_failed", Json{{"message", kQuitFailed + join_texts(left, "; ")}});
}

void register_tray_commands(CommandTable& table) {
  table.add("set_tray_backend_status", RunKind::Sync, set_tray_backend_status, {"status"});
}

}  // namespace tallowick
