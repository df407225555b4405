// Test fixtures: a temporary folder, environment variables set for one scope,
// and a runner for the program's executables.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallowick::platform {
class Environment;
class Child;
}

namespace tallowick::testing {

// A fresh folder under the system's temporary folder, removed at scope end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with none, unsets) a variable and restores the old value.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

// Writes an executable file (mode 0755).
void write_executable(const std::filesystem::path& path, const std::string& text);

// The permission bits (07777) of what `path` names, links followed.
unsigned file_mode(const std::filesystem::path& path);

// A fake program: an sh script that appends one record of its arguments,
// working directory and environment to `log`, then runs `body` (sh code,
// e.g. "echo 'Python 3.11.4'; exit 0").
std::string fake_program_script(const std::filesystem::path& log, const std::string& body);

struct FakeCall {
  std::vector<std::string> args;  // after the program name
  std::string cwd;
  std::map<std::string, std::string> env;
};
// The records that fake programs appended to `log`, in order; none when the
// log does not exist.
std::vector<FakeCall> read_fake_calls(const std::filesystem::path& log);

// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& dir);

// Everything under `dir` at any depth, links not followed: each path relative
// to `dir` with what it is: "dir", "file <content>", "link -> <where it
// points>" or "other" (FIFOs, sockets, devices).
std::map<std::string, std::string> tree_listing(const std::filesystem::path& dir);

// The peak resident memory of this process since the last
// reset_peak_resident() (or its start), in bytes.
void reset_peak_resident();
std::uint64_t peak_resident_bytes();

// For a test's child process only: no further thread or process of this user
// can start (the system answers EAGAIN, as at the user's limit) until
// lift_process_limit(). Root gives up its right to pass the limit for good.
void hold_process_limit();
void lift_process_limit();

// The build folder (TALLOWICK_BUILD_DIR) and source folder (TALLOWICK_SOURCE_DIR).
std::filesystem::path build_dir();
std::filesystem::path source_dir();
// The build's shipped server, resources/tallowick-server of the build folder.
std::filesystem::path real_server_dir();

// Changes to an environment: a value sets the variable, none removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;
void apply_env_changes(platform::Environment& env, const EnvChanges& changes);

// What keeps this machine's pip configuration away from pip: every PIP_*
// variable of this process removed, and PIP_CONFIG_FILE=/dev/null.
EnvChanges without_machine_pip_config();

// Runs `call` on a thread of its own and answers whether it came back
// within `limit`. A call still running then is taken to wait in the open of
// one of `fifos` (a FIFO where a file is expected): they are opened and
// closed again from the other side until the call comes back, so that the
// test fails rather than hang until its time-out.
bool returns_without_waiting(const std::vector<std::filesystem::path>& fifos, const std::function<void()>& call,
                             std::chrono::seconds limit = std::chrono::seconds(20));

// Runs `call` on a thread of its own where every change of permission bits
// is refused with EPERM, as on a FAT file system (a USB stick), whose mount
// gives every file the same bits and refuses others even to the owner.
void run_where_modes_are_not_kept(const std::function<void()>& call);

struct ToolRun {
  int exit_code = -1;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// Runs `argv` with the current environment changed by `env` (a value of none
// removes the variable), standard input from /dev/null, and collects both
// outputs.
ToolRun run_tool(const std::vector<std::string>& argv, const EnvChanges& env = {});

// `argv` run as run_tool runs it, beside the test, which may stop it where it
// is (SIGSTOP) and let it go on. A child still running at the end of the
// scope is killed.
class ToolChild {
 public:
  explicit ToolChild(const std::vector<std::string>& argv);
  ~ToolChild();
  ToolChild(const ToolChild&) = delete;
  ToolChild& operator=(const ToolChild&) = delete;

  void pause();
  void resume();
  bool ended();
  // Waits for its end and answers its standard output.
  std::string finish();

 private:
  std::unique_ptr<platform::Child> child_;
  std::string out_;
};

// Whether a process holds a lock (flock or a byte range) on the file or
// folder at `path`, and whether one waits for such a lock, as /proc/locks
// tells.
bool lock_held(const std::filesystem::path& path);
bool lock_awaited(const std::filesystem::path& path);

// A child process of the test (forked, so it runs this program's code) that
// takes a hold and keeps it until the test ends it: the program in another
// instance on the same data root (one of the same user started through su or
// sudo, whose single-instance lock lies in another runtime folder). `said()`
// is what it reported once it held, or nothing when it never got so far.
class OtherProcess {
 public:
  // `hold` runs in the child and calls `held` with its report once it holds;
  // `held` returns when the test ends the child.
  using Hold = std::function<void(const std::function<void(const std::string&)>& held)>;
  explicit OtherProcess(const Hold& hold);
  ~OtherProcess() { end(); }
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;

  const std::string& said() const { return said_; }
  // Lets the child go on to its end and waits for it.
  void end();
  // Ends the child with SIGKILL, wherever it is, and waits for it.
  void kill();

 private:
  int pid_ = -1;
  int finish_ = -1;
  std::string said_;
};

}  // namespace tallowick::testing
