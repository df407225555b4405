#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "core/os_error.h"
#include "platform/system_text.h"

extern char** environ;

namespace tallowick::platform {

namespace {

ExitStatus status_from_wait(int status) {
  if (WIFSIGNALED(status)) return ExitStatus::signaled(WTERMSIG(status));
  return ExitStatus::exited(WEXITSTATUS(status));
}

// The children that end with the program, by the pid that also names their
// group, until they are reaped; once the program ends, none is started.
std::mutex ending_mutex;
std::set<pid_t> ending_with_program;
bool program_ending = false;

// waitpid without blocking, retried on EINTR. A child that ends with the
// program leaves the list as it is reaped, under the list's lock, so that its
// group is never signalled once its pid may name another process.
pid_t reap(pid_t pid, int& status) {
  std::lock_guard lock(ending_mutex);
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  const int error = errno;
  if (r == pid || (r < 0 && error == ECHILD)) ending_with_program.erase(pid);
  errno = error;
  return r;
}

// Children whose handle was dropped before they ended. Their pids are ours
// until reaped, so waiting for them by pid never takes another's status.
std::mutex orphans_mutex;
std::vector<pid_t> orphans;

void reap_orphans() {
  std::lock_guard lock(orphans_mutex);
  std::erase_if(orphans, [](pid_t pid) {
    int status = 0;
    const pid_t r = reap(pid, status);
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

// The program as execve wants it: an absolute path, or a path relative to
// this process's working directory; names without "/" are searched in PATH.
Result<std::string> resolve_program(const Command& command) {
  const std::string program = command.program.string();
  if (program.empty()) return fail(os_error_text(ENOENT));
  if (program.find('/') != std::string::npos) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(command.program, ec);
    if (ec) return fail(os_error_text(ec));
    return absolute.string();
  }
  std::string search_path;
  if (auto p = command.env.get("PATH")) {
    search_path = *p;
  } else if (const char* own = std::getenv("PATH")) {
    search_path = own;
  } else {
    search_path = "/usr/local/bin:/usr/bin:/bin";
  }
  int first_error = ENOENT;
  std::string_view rest = search_path;
  while (true) {
    const auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) {
      std::error_code ec;
      auto absolute = std::filesystem::absolute(candidate, ec);
      if (ec) return fail(os_error_text(ec));
      return absolute.string();
    }
    if (errno == EACCES) first_error = EACCES;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return fail(os_error_text(first_error));
}

// A NUL would end the C string early and hand the child another value than
// the one asked for. The value itself is never shown: it may be a secret.
Result<void> refuse_nul(const Command& command) {
  const std::string cause = " holds a NUL character, which a program cannot receive";
  if (holds_nul(command.program.native())) return fail("the program's path" + cause);
  if (command.cwd && holds_nul(command.cwd->native())) return fail("the working folder's path" + cause);
  for (std::size_t i = 0; i < command.args.size(); ++i) {
    if (holds_nul(command.args[i])) return fail("argument " + std::to_string(i + 1) + cause);
  }
  for (const auto& [name, value] : command.env.vars()) {
    if (holds_nul(name)) return fail("the name of an environment variable" + cause);
    if (holds_nul(value)) return fail("the environment variable " + name + cause);
  }
  return ok();
}

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnActions() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnActions() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

// ---- Environment ------------------------------------------------------------

Environment Environment::inherited() {
  Environment env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    env.vars_.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return env;
}

std::optional<std::string> Environment::get(const std::string& name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

// ---- Child --------------------------------------------------------------------

struct Child::State {
  std::mutex mutex;
  bool reaped = false;
  ExitStatus status;
  std::optional<FileHandle> out;
  std::optional<FileHandle> err;
};

Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;

Child::~Child() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (state_->reaped) return;
  int status = 0;
  if (reap(static_cast<pid_t>(pid_), status) == static_cast<pid_t>(pid_)) return;
  std::lock_guard orphans_lock(orphans_mutex);
  orphans.push_back(static_cast<pid_t>(pid_));
}

std::optional<FileHandle> Child::take_stdout() {
  std::lock_guard lock(state_->mutex);
  return std::exchange(state_->out, std::nullopt);
}

std::optional<FileHandle> Child::take_stderr() {
  std::lock_guard lock(state_->mutex);
  return std::exchange(state_->err, std::nullopt);
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  std::lock_guard lock(state_->mutex);
  if (state_->reaped) return std::optional<ExitStatus>(state_->status);
  int status = 0;
  const pid_t r = reap(static_cast<pid_t>(pid_), status);
  if (r < 0) return fail(last_os_error_text());
  if (r == 0) return std::optional<ExitStatus>();
  state_->reaped = true;
  state_->status = status_from_wait(status);
  return std::optional<ExitStatus>(state_->status);
}

Result<ExitStatus> Child::wait() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->reaped) return state_->status;
  }
  // Wait for the end without reaping, so that kill() from another thread
  // stays possible (and harmless) meanwhile; then reap under the lock.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0) {
    if (errno == EINTR) continue;
    if (errno == ECHILD) break;  // reaped by a concurrent try_wait or wait
    return fail(last_os_error_text());
  }
  auto r = try_wait();
  if (!r) return fail(std::move(r).error());
  if (!*r) return fail("child still running after wait");
  return **r;
}

Result<void> Child::kill() {
  std::lock_guard lock(state_->mutex);
  if (state_->reaped) return ok();
  if (::kill(static_cast<pid_t>(pid_), SIGKILL) != 0) return fail(last_os_error_text());
  return ok();
}

// ---- spawn ----------------------------------------------------------------------

Result<Child> spawn(const Command& command) {
  if (auto refused = refuse_nul(command); !refused) return fail(std::move(refused).error());
  reap_orphans();
  auto program = resolve_program(command);
  if (!program) return fail(std::move(program).error());

  SpawnActions sa;
  if (command.cwd && posix_spawn_file_actions_addchdir_np(&sa.actions, command.cwd->c_str()) != 0)
    return fail(last_os_error_text());

  // Our ends of the pipes; the child's ends are closed here after the spawn.
  std::optional<FileHandle> parent_out, parent_err;
  std::vector<FileHandle> child_ends;
  auto plan = [&](const Stdio& stdio, int target, std::optional<FileHandle>* parent_end) -> Result<void> {
    int rc = 0;
    switch (stdio.kind) {
      case Stdio::Kind::Inherit:
        return ok();
      case Stdio::Kind::Null:
        rc = posix_spawn_file_actions_addopen(&sa.actions, target, "/dev/null",
                                              target == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::Kind::File:
        if (!stdio.file || !stdio.file->is_open()) return fail(os_error_text(EBADF));
        rc = posix_spawn_file_actions_adddup2(&sa.actions, stdio.file->fd(), target);
        break;
      case Stdio::Kind::Pipe: {
        if (parent_end == nullptr) return fail(os_error_text(EINVAL));
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_os_error_text());
        parent_end->emplace(fds[0]);
        child_ends.emplace_back(fds[1]);
        rc = posix_spawn_file_actions_adddup2(&sa.actions, fds[1], target);
        break;
      }
    }
    if (rc != 0) return fail(os_error_text(rc));
    return ok();
  };
  if (auto r = plan(command.in, 0, nullptr); !r) return fail(r.error());
  if (auto r = plan(command.out, 1, &parent_out); !r) return fail(r.error());
  if (auto r = plan(command.err, 2, &parent_err); !r) return fail(r.error());
  // Nothing but the three standard streams (and the lock the child is to
  // hold, as descriptor 3) reaches the child, whatever other code in this
  // process opened without close-on-exec.
  int first_closed = 3;
  if (command.inherited_lock != nullptr) {
    if (!command.inherited_lock->is_open()) return fail(os_error_text(EBADF));
    // A descriptor that is already 3 loses its close-on-exec flag all the same.
    if (const int rc = posix_spawn_file_actions_adddup2(&sa.actions, command.inherited_lock->fd(), 3); rc != 0)
      return fail(os_error_text(rc));
    first_closed = 4;
  }
  posix_spawn_file_actions_addclosefrom_np(&sa.actions, first_closed);

  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&sa.attr, &signals);
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&sa.attr, &signals);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (command.new_session) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (command.ends_with_program) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&sa.attr, 0);
  }
  posix_spawnattr_setflags(&sa.attr, flags);

  std::vector<std::string> arg_strings;
  arg_strings.reserve(command.args.size() + 1);
  arg_strings.push_back(command.program.string());
  arg_strings.insert(arg_strings.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& a : arg_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_strings;
  env_strings.reserve(command.env.vars().size());
  for (const auto& [name, value] : command.env.vars()) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = 0;
  if (command.ends_with_program) {
    // Listed in the same step as it starts: an end of the program that
    // begins meanwhile either finds it or keeps it from starting.
    std::lock_guard lock(ending_mutex);
    if (program_ending) return fail("the program is ending");
    rc = ::posix_spawn(&pid, program->c_str(), &sa.actions, &sa.attr, argv.data(), envp.data());
    if (rc == 0) ending_with_program.insert(pid);
  } else {
    rc = ::posix_spawn(&pid, program->c_str(), &sa.actions, &sa.attr, argv.data(), envp.data());
  }
  child_ends.clear();
  if (rc != 0) return fail(os_error_text(rc));

  Child child;
  child.pid_ = static_cast<std::uint32_t>(pid);
  child.state_ = std::make_unique<Child::State>();
  child.state_->out = std::move(parent_out);
  child.state_->err = std::move(parent_err);
  return child;
}

Result<Output> run_capture(Command command) {
  command.out = Stdio::pipe();
  command.err = Stdio::pipe();
  auto child = spawn(command);
  if (!child) return fail(std::move(child).error());
  FileHandle out = *child->take_stdout();
  FileHandle err = *child->take_stderr();

  Output output;
  std::array<char, 65536> buffer;
  std::optional<std::string> read_error;
  while (out.is_open() || err.is_open()) {
    std::array<pollfd, 2> fds{{{out.fd(), POLLIN, 0}, {err.fd(), POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      read_error = last_os_error_text();
      break;
    }
    auto drain = [&](const pollfd& p, FileHandle& pipe, std::string& into) {
      if (!pipe.is_open() || p.revents == 0) return;
      auto n = pipe.read_some(buffer.data(), buffer.size());
      if (!n) {
        read_error = n.error();
        (void)pipe.close();
      } else if (*n == 0) {
        (void)pipe.close();
      } else {
        into.append(buffer.data(), *n);
      }
    };
    drain(fds[0], out, output.out);
    drain(fds[1], err, output.err);
    if (read_error) break;
  }
  // Without readers the child gets EPIPE rather than blocking forever.
  (void)out.close();
  (void)err.close();
  auto status = child->wait();
  if (!status) return fail(std::move(status).error());
  if (read_error) return fail(*read_error);
  output.status = *status;
  return output;
}

Result<ExitStatus> run_wait(const Command& command) {
  auto child = spawn(command);
  if (!child) return fail(std::move(child).error());
  return child->wait();
}

void end_children_with_program() {
  std::vector<pid_t> groups;
  {
    std::lock_guard lock(ending_mutex);
    program_ending = true;
    groups.assign(ending_with_program.begin(), ending_with_program.end());
    for (const pid_t group : groups) (void)::kill(-group, SIGTERM);
  }
  // The leaders are reaped by the threads that wait for them (those of
  // dropped handles here); a group stays until the last of its processes has
  // gone, and its number with it.
  auto left = [&] {
    reap_orphans();
    return std::any_of(groups.begin(), groups.end(), [](pid_t group) { return ::kill(-group, 0) == 0; });
  };
  const auto deadline = std::chrono::steady_clock::now() + kChildEndGrace;
  while (left() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const pid_t group : groups) {
    if (::kill(-group, 0) == 0) (void)::kill(-group, SIGKILL);
  }
}

}  // namespace tallowick::platform
