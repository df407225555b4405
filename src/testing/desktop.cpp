/*
 * Starts a private Xvfb server and learns its display number from a pipe. Builds a throwaway home
 * whose environment points programs at that display, at folders under the home and at a fixed
 * locale. Launches build programs and fake tracked servers in that home and polls for their
 * effects. A DesktopHome is built from a live XvfbDisplay's name, so the display must outlive
 * every program started in the home. The home's destructor runs before its TempDir member is
 * removed, so the processes working in the home are found while it still exists.
 */
#include "testing/desktop.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/file_handle.h"
#include "platform/process_info.h"

namespace tallowick::testing {

namespace fs = std::filesystem;

XvfbDisplay::XvfbDisplay() {
  // With -displayfd 1, Xvfb picks a free display itself and writes the number to its standard
  // output. The output is piped here so the constructor can read it, and -noreset keeps the server
  // up when its last client leaves.
  platform::Command cmd{.program = "Xvfb",
                        .args = {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}};
  cmd.out = platform::Stdio::pipe();
  auto child = platform::spawn(cmd);
  if (!child) throw std::runtime_error("cannot start Xvfb: " + child.error());
  server_.emplace(std::move(*child));
  auto out = server_->take_stdout();
  std::string number;
  char c = 0;
  // Xvfb writes its display number and a line break once it accepts clients;
  // one that has named none after a minute is given up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // The time left is worked out again on every call, so the minute bounds the whole read rather
  // than each byte; once the deadline passes, or waiting fails, no further byte is read.
  auto readable = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 && out->wait_readable(left).value_or(false);
  };
  while (out && readable() && out->read_some(&c, 1).value_or(0) == 1 && c != '\n') number += c;
  // A bare "12" followed by end of file fails here as well as empty output, since the line break
  // never came. The server is killed and reaped before throwing, because no destructor runs for a
  // constructor that throws.
  if (number.empty() || c != '\n') {
    (void)server_->kill();
    (void)server_->wait();
    server_.reset();
    throw std::runtime_error("Xvfb named no display (it printed \"" + number + "\")");
  }
  // For example, output "99\n" gives the name ":99".
  name_ = ":" + number;
}

XvfbDisplay::~XvfbDisplay() {
  // Killing and reaping keeps one Xvfb per fixture from outliving its test.
  if (server_) {
    (void)server_->kill();
    (void)server_->wait();
  }
}

DesktopHome::DesktopHome(const XvfbDisplay& display) : DesktopHome(display.name()) {}

DesktopHome::DesktopHome(std::string display) : display_(std::move(display)) {
  // The runtime folder is created first and its mode then replaced by 0700, so a folder left with
  // wider bits is narrowed too.
  fs::create_directories(runtime_dir());
  fs::permissions(runtime_dir(), fs::perms::owner_all);
}

DesktopHome::~DesktopHome() {
  // The trailing slash keeps a sibling folder that merely shares the name's prefix from matching.
  const std::string home = dir_.path().string() + "/";
  for (const platform::ProcessEntry& entry : platform::list_user_processes()) {
    std::error_code error;
    // A process that ended, or whose cwd link cannot be read, sets the error and is skipped.
    const fs::path cwd = fs::read_symlink("/proc/" + std::to_string(entry.pid) + "/cwd", error);
    if (!error && cwd.string().starts_with(home)) (void)platform::kill_pid(entry.pid);
  }
}

fs::path DesktopHome::socket_path() const { return runtime_dir() / "com.tallowick.dunmarrow.sock"; }

// With the variable already set, its display is returned only when run_in_own_pid_namespace
// answers true. Otherwise Xvfb is started here and its name exported for the length of the call,
// and none is returned. Both the server and the variable end when the function returns.
std::optional<std::string> display_in_own_pid_namespace(Network network) {
  constexpr const char* kDisplayVar = "TALLOWICK_TEST_DISPLAY";
  if (const char* display = std::getenv(kDisplayVar)) {
    if (!run_in_own_pid_namespace(network)) return std::nullopt;
    return std::string(display);
  }
  XvfbDisplay display;
  ScopedEnv pass_on(kDisplayVar, display.name());
  (void)run_in_own_pid_namespace(network);
  return std::nullopt;
}

platform::Environment DesktopHome::environment(const EnvChanges& changes) const {
  auto env = platform::Environment::inherited();
  const std::string home = dir_.path().string();
  env.set("HOME", home);
  env.set("XDG_RUNTIME_DIR", runtime_dir().string());
  env.set("XDG_DATA_HOME", home + "/.local/share");
  env.set("XDG_CACHE_HOME", home + "/.cache");
  env.set("XDG_CONFIG_HOME", home + "/.config");
  // These are removed so a value from the shell running the tests cannot reach the program.
  env.remove("TALLOWICK_ROOT");
  env.remove("WAYLAND_DISPLAY");
  env.set("DISPLAY", display_);
  env.set("NO_AT_BRIDGE", "1");
  env.set("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  // The interface speaks the desktop's language: Chinese on every machine
  // unless a test picks another. LANGUAGE names it for GLib, which the
  // window asks; the locale itself, which children inherit, stays C.UTF-8.
  // Without LANGUAGE that locale gives English.
  env.set("LANG", "C.UTF-8");
  env.set("LANGUAGE", "zh_CN");
  // LC_ALL and LC_MESSAGES override LANG, so either one left in would replace the C.UTF-8 locale
  // set above.
  for (const char* name : {"LC_ALL", "LC_MESSAGES"}) env.remove(name);
  // The test's changes come last, so any variable set or removed above can be overridden, for
  // example LANGUAGE.
  apply_env_changes(env, changes);
  return env;
}

platform::Child start_program(const DesktopHome& home, const std::string& name, std::vector<std::string> args,
                              const EnvChanges& env) {
  // build_dir() throws when its variable is unset, before anything is spawned.
  platform::Command cmd{.program = build_dir() / name, .args = std::move(args), .env = home.environment(env)};
  cmd.out = platform::Stdio::null();
  // Appending lets several programs of one home share the file without one overwriting another's
  // output.
  auto log = platform::open_for_append(home.stderr_file());
  if (!log) throw std::runtime_error("cannot keep the standard error of " + name + ": " + log.error());
  cmd.err = platform::Stdio::to_file(std::make_shared<platform::FileHandle>(std::move(*log)));
  auto child = platform::spawn(cmd);
  if (!child) throw std::runtime_error("cannot start " + name + ": " + child.error());
  return std::move(*child);
}

platform::Child start_tracked_server(const DesktopHome& home, const std::string& workspace,
                                     const std::string& started_by, std::optional<std::filesystem::path> program) {
  if (!program) {
    program = home.dir() / "tallowick-server";
    // The copy is made once per home and reused by later calls; the child gets the inherited
    // environment, not the home's.
    if (!std::filesystem::exists(*program)) std::filesystem::copy_file("/bin/sleep", *program);
  }
  auto child = platform::spawn(platform::Command{.program = *program, .args = {"600"}});
  if (!child) throw std::runtime_error("cannot start " + program->string() + ": " + child.error());
  const std::filesystem::path run = home.data_root() / "run";
  std::filesystem::create_directories(run);
  // Writes one line such as {"pid":4242,"started_by":"local","started_at":<seconds since the
  // epoch>}, replacing any earlier file of that workspace.
  write_text(run / ("tallowick-" + workspace + ".pid"), R"({"pid":)" + std::to_string(child->pid()) +
                                                            R"(,"started_by":")" + started_by + R"(","started_at":)" +
                                                            std::to_string(std::time(nullptr)) + "}");
  return std::move(*child);
}

bool instance_socket_answers(const DesktopHome& home) {
  const std::string path = home.socket_path().string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must hold the path and its terminating NUL, so a path that fills it cannot be reached
  // and reports false.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A successful connect is the whole test; the descriptor is closed straight away without sending
  // anything.
  const bool up = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  // An empty message: the program reads it as a bad one and ignores it.
  if (fd >= 0) ::close(fd);
  return up;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The condition is checked before the deadline, so it runs at least once even with a zero
    // limit; its last check can fall up to one sleep after the limit.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::optional<ExitStatus> ended_within(platform::Child& child, std::chrono::milliseconds limit) {
  std::optional<ExitStatus> status;
  // A failing try_wait counts as still running, and the lambda keeps the status it saw so the
  // first exit found is returned.
  if (eventually([&] { return (status = child.try_wait().value_or(std::nullopt)).has_value(); }, limit)) return status;
  (void)child.kill();
  (void)child.wait();
  return std::nullopt;
}

std::vector<std::uint32_t> descendants(std::uint32_t pid) {
  std::map<std::uint32_t, std::vector<std::uint32_t>> children;
  // Each numeric /proc entry adds its pid to its parent's list, read from the PPid line. An entry
  // that vanishes mid-scan yields no lines and is skipped.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("PPid:", 0) == 0) {
        children[static_cast<std::uint32_t>(std::stoul(line.substr(5)))].push_back(
            static_cast<std::uint32_t>(std::stoul(name)));
        break;
      }
    }
  }
  std::vector<std::uint32_t> out;
  // The walk uses an explicit stack and leaves `pid` itself out; a process with no children gives
  // an empty list.
  std::vector<std::uint32_t> todo{pid};
  while (!todo.empty()) {
    const auto p = todo.back();
    todo.pop_back();
    for (auto c : children[p]) {
      out.push_back(c);
      todo.push_back(c);
    }
  }
  return out;
}

}  // namespace tallowick::testing
