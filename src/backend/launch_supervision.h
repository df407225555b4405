// What the program does about servers when it launches, called by the setup
// step on the main thread: it tidies the run folder that an earlier run left,
// checks that a server already answering on the current workspace's port is
// of the right version, and starts the workspace's server in the background
// when none answers or an outdated one was stopped.
//
//   cleanup_run_dir_at_startup();               // early in the setup step
//   ...
//   auto_start_backend_at_launch(kAppVersion);  // near its end
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "python_env/bundled_server.h"

namespace tallowick {

// Deletes every file of `<root>/run` whose extension is exactly "lock", and
// the pid files (with their heartbeat files) of processes that are dead or
// not this product's server. A server of ours whose heartbeat is older than
// 60 s is stopped first and loses its files even when the stop fails; one
// with a fresh or no heartbeat is left alone. Unreadable pid files stay.
// Nothing more happens without a run folder; every failure is ignored.
// First the stale temporary files of atomic writes go (see
// remove_stale_temp_files_in_root), and the partial copies of a data-root
// move that was killed (remove_partial_copies_of_interrupted_move).
void cleanup_run_dir_at_startup();

enum class VersionCheckOutcome : std::uint8_t {
  NoServer = 0,          // nothing usable answered on the port
  KeepServer = 1,        // a server answered and keeps running
  OldServerStopped = 2,  // a server of another version was stopped
};

// Asks the server on `port` for its health (3 s). A server whose version
// (leading "v"s ignored; empty and "0.0.0-dev" count as matching) differs
// both from `desktop_version` and from the shipped server's is stopped when
// the pid its answer names is this product's server; the pid files naming
// it or a dead process then go with their heartbeat files. Every other case
// keeps the server. Failures of the request go to autostart.log, the
// mismatch lines to standard error.
VersionCheckOutcome version_check(const BundledServer& server, std::string_view desktop_version, std::uint16_t port);

// The body of the detached auto-start thread: starts the workspace's server
// as the start command does, logs "[auto-start] success: running=…, pid=…"
// or "[auto-start] FAILED: …", then clears BACKEND_AUTO_STARTING.
void backend_autostart_thread(const BundledServer& server, std::string venv_dir, std::string workspace_id);

// The setup step's automatic start: without a current workspace in
// state.json it only logs that it skipped; otherwise it runs version_check on
// the workspace's port, logs "[auto-start] app_version=…, ws_id=…, port=…,
// need_start=…" and, unless a running server was kept, sets
// BACKEND_AUTO_STARTING and runs backend_autostart_thread on a detached
// thread with `<root>/venv` and the workspace.
void auto_start_backend_at_launch(const BundledServer& server, std::string_view app_version);

}  // namespace tallowick
