// Child processes: started from an argument vector (never through a shell),
// with an environment built explicitly, and waited for or killed only through
// their own handle.
//
//   Command cmd{.program = python, .args = {"-m", "pip", "--version"}};
//   cmd.env.remove("PYTHONPATH");
//   auto out = run_capture(cmd);   // both pipes drained together
//
// Every descriptor the layer creates is close-on-exec and every child starts
// with only its three standard streams open (and the one lock it is given, if
// any), so concurrent children never hold each other's pipes (a reader would
// otherwise wait for another child's exit to see the end of its stream).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/exit_status.h"
#include "core/result.h"
#include "platform/file_handle.h"

namespace tallowick::platform {

// A child's environment: names and values, in no particular order.
class Environment {
 public:
  // This process's environment as it is now.
  static Environment inherited();
  // No variable at all.
  static Environment empty() { return Environment(); }

  void set(const std::string& name, const std::string& value) { vars_[name] = value; }
  void remove(const std::string& name) { vars_.erase(name); }
  std::optional<std::string> get(const std::string& name) const;
  const std::map<std::string, std::string>& vars() const { return vars_; }

 private:
  std::map<std::string, std::string> vars_;
};

// Where one standard stream of a child goes.
struct Stdio {
  enum class Kind { Null, Inherit, Pipe, File };
  Kind kind = Kind::Null;
  std::shared_ptr<const FileHandle> file;  // for Kind::File

  static Stdio null() { return {Kind::Null, nullptr}; }
  static Stdio inherit() { return {Kind::Inherit, nullptr}; }
  static Stdio pipe() { return {Kind::Pipe, nullptr}; }
  // The child writes to (or reads from) this open file; the caller keeps
  // its own handle.
  static Stdio to_file(std::shared_ptr<const FileHandle> file) { return {Kind::File, std::move(file)}; }
};

struct Command {
  // A path; a name without "/" is looked up in the PATH of `env`. A relative
  // path is taken from this process's working directory, also with `cwd`.
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program name
  Environment env = Environment::inherited();
  std::optional<std::filesystem::path> cwd;  // none: this process's
  Stdio in = Stdio::null();                  // Pipe is not offered for input
  Stdio out = Stdio::inherit();
  Stdio err = Stdio::inherit();
  // Starts the child as the leader of a new session (and process group), so
  // that it has no controlling terminal and outlives this process's group.
  bool new_session = false;
  // Starts the child as the leader of a process group of its own, which
  // end_children_with_program ends together with whatever the child started
  // in it: work of this program in a folder of its own (pip in the Python
  // environment) ends with the program rather than run on unseen, and a
  // signal meant for this process's group (Ctrl-C) no longer reaches it.
  bool ends_with_program = false;
  // A lock this process holds (lock_folder_for_work) that the child holds as
  // well, as its descriptor 3, the one it keeps beyond its standard streams:
  // the lock then stands for as long as the child runs, also when this
  // process is killed first. The handle must stay open until spawn returns.
  const FileHandle* inherited_lock = nullptr;
};

// How long the children that end with the program get to end after SIGTERM.
inline constexpr std::chrono::milliseconds kChildEndGrace{2000};

// A started child. It is waited for through this handle only; its pid stays
// ours until the handle has reaped it, so a kill through the handle can never
// reach another process. A handle dropped before the child ended leaves the
// child running; the child is reaped later, at the next spawn.
class Child {
 public:
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  std::uint32_t pid() const { return pid_; }

  // The ends of the pipes asked for in the command, once each.
  std::optional<FileHandle> take_stdout();
  std::optional<FileHandle> take_stderr();

  // The exit status when the child has ended; none while it runs.
  Result<std::optional<ExitStatus>> try_wait();
  // Blocks until the child has ended. The status is kept: every later call
  // answers it again.
  Result<ExitStatus> wait();
  // SIGKILL, unless the child has already been reaped (then nothing to do).
  Result<void> kill();

 private:
  friend Result<Child> spawn(const Command& command);
  Child() = default;
  struct State;
  std::uint32_t pid_ = 0;
  std::unique_ptr<State> state_;
};

// Starts the child. Errors are OS error texts ("No such file or directory
// (os error 2)"), also when the program cannot be executed.
Result<Child> spawn(const Command& command);

struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs the child with both output streams captured (whatever `out` and `err`
// say) and waits for it without a time-out. The two pipes are drained
// together, so a child that fills one while the other is read never blocks.
Result<Output> run_capture(Command command);

// Runs the child with its streams as the command says and waits for it.
Result<ExitStatus> run_wait(const Command& command);

// Ends the children started with `ends_with_program` that have not been
// reaped, each with its process group: SIGTERM, then SIGKILL to what is left
// of the groups after kChildEndGrace. From then on no such child is started
// (spawn answers "the program is ending"): the work that waited on one cannot
// go on with the next. For the end of this process.
void end_children_with_program();

}  // namespace tallowick::platform
