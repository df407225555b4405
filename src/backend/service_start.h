// Starting the assistant server of one workspace.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "backend/service_status.h"
#include "core/result.h"
#include "python_env/bundled_server.h"

namespace tallowick {

// The shipped server executable's name in the server's folder, and its path.
inline constexpr std::string_view kShippedServerName = "tallowick-server";
std::filesystem::path shipped_server_path(const BundledServer& server);

// `<root>/run/tallowick-<workspace id>.lock`: exists while a start of that
// workspace is under way.
std::filesystem::path start_lock_path(std::string_view workspace_id);

// `<workspace>/logs/tallowick-serve.log`: the server's standard output and
// error, appended to across starts.
inline constexpr std::string_view kServeLogRelativePath = "logs/tallowick-serve.log";
std::filesystem::path serve_log_path(std::string_view workspace_id);

// Starts the workspace's server unless it already runs, and answers its
// status. A server that runs is the tracked child of the workspace, or the
// pid file's process when it is this product's server with a heartbeat at
// most 60 s old (an older one is stopped first and replaced). Otherwise,
// under the workspace's start lock and, once a restore of a backup into it
// has ended, the workspace folder's lock: the workspace is laid out, the port
// awaited (about 10 s at most), the shipped server executable of `server` started
// (`serve`), or without it the interpreter of `venv_dir` (`-m tallowick.main
// serve`), detached in its own session with its output appended to its log;
// the pid file is written, the child tracked, and 500 ms later it must still
// run. Errors are the user's texts ("另一个启动操作正在进行中，请稍候" while
// the lock is there, "create start lock failed: {}" when it cannot be made, the
// port message, the early-exit message with the log's last 6000 bytes, ...).
Result<ServiceStatus> tallowick_service_start(const BundledServer& server, std::string venv_dir,
                                              std::string workspace_id);

}  // namespace tallowick
