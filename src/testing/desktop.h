// Fixtures for tests that run the desktop program: a private X server and a
// private home with its XDG folders and data root.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testing/fixtures.h"
#include "testing/pid_namespace.h"

namespace tallowick::testing {

// Xvfb on a display number it picks itself (no race between parallel tests).
class XvfbDisplay {
 public:
  XvfbDisplay();
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;
  const std::string& name() const { return name_; }  // ":<n>"

 private:
  std::optional<platform::Child> server_;
  std::string name_;
};

// Runs the current test again, alone, in PID namespaces of its own (see
// run_in_own_pid_namespace) with an Xvfb display made outside them: Xvfb
// chooses its display by lock files that name pids, which mean nothing across
// PID namespaces. In that run: the display's name; none in the outer run.
std::optional<std::string> display_in_own_pid_namespace(Network network = Network::Shared);

// A home for one program run: HOME, XDG_* (the runtime folder private, as the
// single-instance socket needs), no data root variable, the display, a
// quiet accessibility and session bus, and the C locale.
class DesktopHome {
 public:
  explicit DesktopHome(const XvfbDisplay& display);
  // On a display given by its name (":<n>").
  explicit DesktopHome(std::string display);
  // Ends what still works in the home: a server that a program of the home
  // started and that outlived it (the program killed before its exit could
  // stop it) would hold its port, the server's 18900 among them, for the
  // tests that follow.
  ~DesktopHome();
  DesktopHome(const DesktopHome&) = delete;
  DesktopHome& operator=(const DesktopHome&) = delete;
  const TempDir& dir() const { return dir_; }
  const std::string& display() const { return display_; }
  std::filesystem::path runtime_dir() const { return dir_ / "run"; }
  std::filesystem::path data_root() const { return dir_ / ".tallowick"; }
  std::filesystem::path socket_path() const;
  // Where the standard error of the programs started in this home goes.
  std::filesystem::path stderr_file() const { return dir_ / "stderr.txt"; }
  // The environment for the program, changes to it added.
  platform::Environment environment(const EnvChanges& changes = {}) const;

 private:
  TempDir dir_;
  std::string display_;
};

// Starts a program of the build folder in `home`'s environment; what it
// writes to standard error is added to `home`'s stderr_file().
platform::Child start_program(const DesktopHome& home, const std::string& name, std::vector<std::string> args = {},
                              const EnvChanges& env = {});

// A server as the program finds one: `program` (a copy of sleep named after
// the shipped server, made in `home` when none is given) sleeping ten
// minutes, with the pid file of `workspace` naming it started by `started_by`.
platform::Child start_tracked_server(const DesktopHome& home, const std::string& workspace = "w1",
                                     const std::string& started_by = "local",
                                     std::optional<std::filesystem::path> program = std::nullopt);

// True once the program's single-instance socket accepts a connection.
bool instance_socket_answers(const DesktopHome& home);

// Polls `condition` every 50 ms until it holds or `limit` has passed.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30));

// Waits at most `limit` for `child` to end and answers how it ended; a child
// still running then is killed and none is answered, so that a test never
// waits on a program for good.
std::optional<ExitStatus> ended_within(platform::Child& child,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(30));

// Every process started below `pid` (children, their children, …).
std::vector<std::uint32_t> descendants(std::uint32_t pid);

}  // namespace tallowick::testing
