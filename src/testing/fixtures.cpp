/*
 * Offers the shared helpers of the tests: throwaway folders, environment variables that are
 * restored on scope exit, and reading and writing of files. It also covers memory and
 * process-count measures, fake programs that log each call in a NUL-separated record read back by
 * read_fake_calls, and the building of child environments. Several helpers run a call on a worker
 * thread and bound or restrict it, others start tools and keep them, and lock state is read from
 * /proc/locks. OtherProcess forks a helper that reports once, then waits until end or kill lets it
 * go. ScopedEnv changes the environment of the whole process, and hold_process_limit is undone in
 * part by lift_process_limit.
 */
#include "testing/fixtures.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/process.h"

namespace tallowick::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tallowick-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700, so pattern then
  // holds the final path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything removable again (tests may drop write permission).
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Removing an entry needs write and search rights on its folder, so owner rights are added to
    // every real folder, not to the symlinks. Every error goes into ec, so the destructor never
    // throws.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The earlier value is kept so the destructor can put it back; a variable that had none is unset
  // again instead.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // The stream is checked after the write, so a failure to open or to write throws alike.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A missing file gives an empty string rather than an error.
  s << in.rdbuf();
  return s.str();
}

void write_executable(const std::filesystem::path& path, const std::string& text) {
  write_text(path, text);
  std::filesystem::permissions(path, std::filesystem::perms(0755));
}

unsigned file_mode(const std::filesystem::path& path) {
  // The stat result is not checked; on failure the zeroed struct makes the answer 0.
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, so
  // 0100644 becomes 0644.
  return st.st_mode & 07777;
}

// Writing 5 to clear_refs resets the peak resident size that VmHWM reports to the current size.
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::uint64_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The line reads like "VmHWM:    1234 kB"; stoull skips the blanks and stops at the space,
    // giving 1234 * 1024 bytes.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  throw std::runtime_error("no VmHWM in /proc/self/status");
}

void hold_process_limit() {
  if (::geteuid() == 0) {
    // The limit never binds root's own user, nor a process with either of
    // these two rights: the process is counted for another user and gives
    // them up, keeping root's access to the test's files.
    if (::setresuid(65534, -1, -1) != 0) throw std::runtime_error("setresuid failed");
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) throw std::runtime_error("capget failed");
    // Each right is a bit in one of two 32-bit words: CAP_SYS_ADMIN (21) and CAP_SYS_RESOURCE (24)
    // both clear bits of data[0].
    for (const int cap : {CAP_SYS_ADMIN, CAP_SYS_RESOURCE}) data[cap / 32].effective &= ~(1u << (cap % 32));
    if (::syscall(SYS_capset, &header, data) != 0) throw std::runtime_error("capset failed");
  }
  rlimit limit{};
  ::getrlimit(RLIMIT_NPROC, &limit);
  // With a soft limit of 1 and this user already running one process, each further fork or clone
  // by that user fails.
  limit.rlim_cur = 1;  // this process counts already
  if (::setrlimit(RLIMIT_NPROC, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

void lift_process_limit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NPROC, &limit);
  // Raising the soft limit to the hard one needs no privilege; the user id and rights given up
  // above stay as they are.
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NPROC, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

std::string fake_program_script(const std::filesystem::path& log, const std::string& body) {
  // One record: "call", the argument count, the arguments, the working
  // directory, NAME=value entries, "end"; each NUL-terminated. It is put
  // together aside and appended with one write.
  const std::string quoted_log = "'" + log.string() + "'";
  // The record goes first to a file named after the shell's pid, then to the log in a single cat,
  // so calls running at once do not interleave. For `fake a b` in /w the record is call, 2, a, b,
  // /w, the environment entries and end. The given body runs after it is logged.
  return "#!/bin/sh\n"
         "rec=" + quoted_log + ".$$\n"
         "{ printf 'call\\0%s\\0' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done;\n"
         "  printf '%s\\0' \"$PWD\"; env -0; printf 'end\\0'; } > \"$rec\"\n"
         "cat \"$rec\" >> " + quoted_log + "; rm -f \"$rec\"\n" +
         body + "\n";
}

// Text after the last NUL is dropped. A record that does not start with "call" throws, and a
// truncated one throws from at(). An environment entry is split at its first '=', so values may
// contain '='.
std::vector<FakeCall> read_fake_calls(const std::filesystem::path& log) {
  const std::string text = read_text(log);
  std::vector<std::string> fields;
  for (std::size_t start = 0; start < text.size();) {
    const auto nul = text.find('\0', start);
    if (nul == std::string::npos) break;
    fields.push_back(text.substr(start, nul - start));
    start = nul + 1;
  }
  std::vector<FakeCall> calls;
  for (std::size_t i = 0; i < fields.size();) {
    if (fields[i] != "call" || i + 2 >= fields.size()) throw std::runtime_error("bad fake call log " + log.string());
    FakeCall call;
    const std::size_t argc = std::stoul(fields[i + 1]);
    i += 2;
    for (std::size_t k = 0; k < argc; ++k) call.args.push_back(fields.at(i++));
    call.cwd = fields.at(i++);
    for (; fields.at(i) != "end"; ++i) {
      const auto eq = fields[i].find('=');
      call.env[fields[i].substr(0, eq)] = fields[i].substr(eq + 1);
    }
    ++i;
    calls.push_back(std::move(call));
  }
  return calls;
}

std::vector<std::string> folder_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  // Only the folder's own entries are listed, sorted so comparisons do not depend on directory
  // order.
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, std::string> tree_listing(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // Keys are paths relative to dir, such as "a/b.txt" mapped to "file " and its text. Symlinks
    // are recorded by target and not followed.
    const std::string name = e.path().lexically_relative(dir).string();
    if (e.is_symlink()) {
      tree[name] = "link -> " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      tree[name] = "dir";
    } else if (e.is_regular_file()) {
      tree[name] = "file " + read_text(e.path());
    } else {
      tree[name] = "other";
    }
  }
  return tree;
}

namespace {
std::filesystem::path dir_from_env(const char* name) {
  const char* v = std::getenv(name);
  // An empty value counts as unset.
  if (v == nullptr || *v == '\0') throw std::runtime_error(std::string(name) + " is not set; run the tests through ctest");
  return v;
}
}  // namespace

std::filesystem::path build_dir() { return dir_from_env("TALLOWICK_BUILD_DIR"); }
std::filesystem::path source_dir() { return dir_from_env("TALLOWICK_SOURCE_DIR"); }
std::filesystem::path real_server_dir() { return build_dir() / "resources" / "tallowick-server"; }

void apply_env_changes(platform::Environment& env, const EnvChanges& changes) {
  for (const auto& [name, value] : changes) {
    // A value sets the variable; none removes it.
    if (value) {
      env.set(name, *value);
    } else {
      env.remove(name);
    }
  }
}

EnvChanges without_machine_pip_config() {
  EnvChanges changes;
  const auto inherited = platform::Environment::inherited();
  for (const auto& [name, value] : inherited.vars()) {
    // Every inherited PIP_ variable is removed, and the config file is pointed at /dev/null, so
    // pip reads no settings of the machine running the tests.
    if (name.starts_with("PIP_")) changes[name] = std::nullopt;
  }
  changes["PIP_CONFIG_FILE"] = "/dev/null";
  return changes;
}

bool returns_without_waiting(const std::vector<std::filesystem::path>& fifos, const std::function<void()>& call,
                             std::chrono::seconds limit) {
  std::promise<void> done;
  std::future<void> returned = done.get_future();
  std::thread worker([&] {
    call();
    done.set_value();
  });
  // Whether the call returned in time is decided here, before any FIFO is opened below.
  const bool in_time = returned.wait_for(limit) == std::future_status::ready;
  while (returned.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    // Both sides at once: a waiting reader or writer gets its partner, and a
    // small write fits in the pipe while the ends are held.
    std::vector<int> ends;
    // Each open takes both ends without blocking, which lets a call stuck opening, reading or
    // writing a FIFO finish. Failed opens give -1 and are skipped when closing.
    for (const auto& fifo : fifos) ends.push_back(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    returned.wait_for(std::chrono::milliseconds(200));
    for (int end : ends) {
      if (end >= 0) ::close(end);
    }
  }
  // The worker is always joined, even after a late return, since it refers to locals of this
  // frame.
  worker.join();
  return in_time;
}

void run_where_modes_are_not_kept(const std::function<void()>& call) {
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      // A filter of this thread alone (and of threads it starts): EPERM for
      // chmod, fchmod, fchmodat and fchmodat2, everything else allowed.
      constexpr unsigned kFchmodat2 = 452;
      // Each jump's first count skips that many instructions, so every match lands on the final
      // EPERM return and any other call falls through to ALLOW.
      sock_filter code[] = {
          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_chmod, 4, 0),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fchmod, 3, 0),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fchmodat, 2, 0),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kFchmodat2, 1, 0),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      };
      sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
      // PR_SET_NO_NEW_PRIVS is set first because an unprivileged process may only install a
      // seccomp filter with it.
      if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
          ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        throw std::runtime_error("cannot refuse changes of permission bits: " + std::string(std::strerror(errno)));
      }
      call();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  // An exception thrown inside the worker, including a failure to install the filter, is carried
  // over and rethrown on the caller's thread.
  if (failure) std::rethrow_exception(failure);
}

ToolRun run_tool(const std::vector<std::string>& argv, const EnvChanges& env) {
  if (argv.empty()) throw std::runtime_error("run_tool: empty argv");
  platform::Command cmd{.program = argv[0], .args = {argv.begin() + 1, argv.end()}};
  apply_env_changes(cmd.env, env);
  auto output = platform::run_capture(std::move(cmd));
  if (!output) throw std::runtime_error("cannot start " + argv[0] + ": " + output.error());
  ToolRun run;
  // A tool that did not exit normally, such as one killed by a signal, reports -1.
  run.exit_code = output->status.kind == ExitStatus::Kind::Exited ? static_cast<int>(output->status.code) : -1;
  run.out = std::move(output->out);
  run.err = std::move(output->err);
  return run;
}

ToolChild::ToolChild(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::runtime_error("ToolChild: empty argv");
  platform::Command cmd{.program = argv[0], .args = {argv.begin() + 1, argv.end()}};
  // Standard output is kept for finish(); standard error is thrown away.
  cmd.out = platform::Stdio::pipe();
  cmd.err = platform::Stdio::null();
  auto child = platform::spawn(cmd);
  if (!child) throw std::runtime_error("cannot start " + argv[0] + ": " + child.error());
  child_ = std::make_unique<platform::Child>(std::move(*child));
}

ToolChild::~ToolChild() {
  // The child is continued before the kill and reaped after it, so a paused child does not outlive
  // its fixture.
  resume();
  (void)child_->kill();
  (void)child_->wait();
}

void ToolChild::pause() { ::kill(static_cast<pid_t>(child_->pid()), SIGSTOP); }

void ToolChild::resume() {
  // SIGCONT is sent only while try_wait succeeds and reports the child still running, so a pid
  // already reaped is never signalled.
  if (auto done = child_->try_wait(); done && !*done) ::kill(static_cast<pid_t>(child_->pid()), SIGCONT);
}

bool ToolChild::ended() {
  auto done = child_->try_wait();
  // A failing try_wait is treated as ended, as is a reported exit.
  return !done || done->has_value();
}

std::string ToolChild::finish() {
  if (auto out = child_->take_stdout()) {
    // The output is read to its end before waiting, so a child blocked writing to a full pipe can
    // finish.
    auto text = out->read_to_end();
    if (text) out_ = std::move(*text);
  }
  (void)child_->wait();
  return out_;
}

namespace {

// The lines of /proc/locks about the file or folder at `path`.
std::vector<std::string> lock_lines(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  char id[64];
  // Builds the device and inode field of /proc/locks, such as " 08:01:123456 " for major 8, minor
  // 1 and inode 123456. The spaces around it stop inode 12345 from matching 123456.
  std::snprintf(id, sizeof id, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::vector<std::string> lines;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find(id) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

}  // namespace

bool lock_held(const std::filesystem::path& path) {
  // Lines with " -> " are waiters blocked on a lock, so any line without it is a lock that is
  // held.
  return std::ranges::any_of(lock_lines(path), [](const std::string& l) { return l.find(" -> ") == std::string::npos; });
}

bool lock_awaited(const std::filesystem::path& path) {
  return std::ranges::any_of(lock_lines(path), [](const std::string& l) { return l.find(" -> ") != std::string::npos; });
}

OtherProcess::OtherProcess(const Hold& hold) {
  int said[2], finish[2];
  if (::pipe(said) != 0 || ::pipe(finish) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(said[0]);
    ::close(finish[1]);
    // The child writes its report and closes that pipe, so the parent's read ends. It then blocks
    // on the second pipe until the parent closes its end, after which _exit skips the parent's
    // exit handlers.
    hold([&](const std::string& report) {
      (void)!::write(said[1], report.data(), report.size());
      ::close(said[1]);
      char end;
      (void)!::read(finish[0], &end, 1);
    });
    ::_exit(0);
  }
  ::close(said[1]);
  ::close(finish[0]);
  finish_ = finish[1];
  char buffer[512];
  // The constructor returns only once the child has reported or exited, since end of file comes
  // only when its write end is closed.
  for (ssize_t n; (n = ::read(said[0], buffer, sizeof buffer)) > 0;) said_.append(buffer, static_cast<std::size_t>(n));
  ::close(said[0]);
}

void OtherProcess::end() {
  if (pid_ <= 0) return;
  ::close(finish_);
  (void)::waitpid(pid_, nullptr, 0);
  // Setting pid_ to -1 makes later calls to end or kill do nothing.
  pid_ = -1;
}

void OtherProcess::kill() {
  if (pid_ <= 0) return;
  (void)::kill(pid_, SIGKILL);
  end();
}

}  // namespace tallowick::testing
