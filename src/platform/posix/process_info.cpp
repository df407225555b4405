#include "platform/process_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string_view>

#include "core/os_error.h"
#include "core/text.h"
#include "platform/file_handle.h"

namespace tallowick::platform {

namespace {

constexpr std::uint32_t kKernelPidLimit = 4194304;

std::filesystem::path proc_path(std::uint32_t pid, const char* leaf) {
  return std::filesystem::path("/proc") / std::to_string(pid) / leaf;
}

// A file of /proc read whole. The names read here are never FIFOs or
// devices, so a plain open does: the checks of open_for_reading would add
// three system calls to every look at a process.
Result<std::string> read_proc_file(const std::filesystem::path& path) {
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.is_open()) return fail(last_os_error_text());
  return file.read_to_end();
}

template <class T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The fields of /proc/<pid>/stat after the command name, which may itself
// hold blanks and parentheses: field 3 (the state) is element 0.
std::optional<std::vector<std::string>> stat_fields(std::uint32_t pid) {
  auto text = read_proc_file(proc_path(pid, "stat"));
  if (!text) return std::nullopt;
  const auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string> fields;
  for (const auto field : split_white_space(std::string_view(*text).substr(close + 1))) fields.emplace_back(field);
  if (fields.empty()) return std::nullopt;
  return fields;
}

// The file name of the link `/proc/<pid>/exe` points to, without the
// " (deleted)" mark of a replaced file; none when it cannot be read.
std::optional<std::string> exe_name_of(const std::string& pid_text) {
  const std::string link = "/proc/" + pid_text + "/exe";
  char target[4096];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  if (n < 0) return std::nullopt;
  std::string name;
  if (static_cast<std::size_t>(n) < sizeof target) {
    const std::string_view path(target, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  } else {
    // Longer than the buffer: the library reads it whole.
    std::error_code ec;
    auto path = std::filesystem::read_symlink(link, ec);
    if (ec) return std::nullopt;
    name = path.filename().string();
  }
  constexpr std::string_view deleted = " (deleted)";
  if (name.size() > deleted.size() && name.ends_with(deleted)) name.resize(name.size() - deleted.size());
  return name;
}

// The real user id in /proc/<pid>/status ("Uid:\t<real>\t<effective>...").
std::optional<std::uint32_t> uid_of(const std::string& pid_text) {
  auto text = read_proc_file("/proc/" + pid_text + "/status");
  if (!text) return std::nullopt;
  const auto line = text->find("\nUid:");
  if (line == std::string::npos) return std::nullopt;
  const auto first = text->find_first_not_of(" \t", line + 5);
  if (first == std::string::npos) return std::nullopt;
  const auto last = text->find_first_of(" \t\n", first);
  return parse_number<std::uint32_t>(std::string_view(*text).substr(first, last - first));
}

std::optional<std::uint64_t> boot_time_secs() {
  auto text = read_proc_file("/proc/stat");
  if (!text) return std::nullopt;
  for (std::string_view rest = *text; !rest.empty();) {
    const std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    if (line.starts_with("btime ")) return parse_number<std::uint64_t>(line.substr(6));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> current_exe_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  // The kernel marks a program that was replaced on disk while it runs (as
  // an upgrade replaces it); its path names the successor.
  constexpr std::string_view kReplaced = " (deleted)";
  if (const std::string& text = path.native(); text.ends_with(kReplaced) && !std::filesystem::exists(path, ec)) {
    return std::filesystem::path(text.substr(0, text.size() - kReplaced.size()));
  }
  return path;
}

std::filesystem::path current_exe_dir() {
  if (auto exe = current_exe_path(); exe && exe->has_parent_path()) return exe->parent_path();
  return ".";
}

std::uint32_t current_pid() { return static_cast<std::uint32_t>(::getpid()); }

std::uint32_t pid_max() {
  // Read once: the limit is a boot-time setting, and every pid test asks it.
  static const std::uint32_t limit = [] {
    auto text = read_proc_file("/proc/sys/kernel/pid_max");
    if (text) {
      std::string_view t = *text;
      while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.remove_suffix(1);
      if (auto v = parse_number<std::uint32_t>(t); v && *v > 0) return *v;
    }
    return kKernelPidLimit;
  }();
  return limit;
}

bool is_valid_pid(std::uint32_t pid) { return pid >= 1 && pid <= pid_max(); }

bool pid_is_alive(std::uint32_t pid) {
  if (!is_valid_pid(pid)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  auto fields = stat_fields(pid);
  // Gone between the two looks, or hidden from us: trust the signal test.
  if (!fields) return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
  const std::string& state = (*fields)[0];
  return state != "Z" && state != "X" && state != "x";
}

std::optional<std::uint64_t> process_start_unix_secs(std::uint32_t pid) {
  if (!is_valid_pid(pid)) return std::nullopt;
  auto fields = stat_fields(pid);
  if (!fields || fields->size() < 20) return std::nullopt;
  auto ticks = parse_number<std::uint64_t>((*fields)[19]);  // field 22, starttime
  auto boot = boot_time_secs();
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (!ticks || !boot || hz <= 0) return std::nullopt;
  return *boot + *ticks / static_cast<std::uint64_t>(hz);
}

std::optional<std::string> process_exe_name(std::uint32_t pid) {
  if (!is_valid_pid(pid)) return std::nullopt;
  return exe_name_of(std::to_string(pid));
}

std::optional<std::vector<std::string>> process_cmdline(std::uint32_t pid) {
  if (!is_valid_pid(pid)) return std::nullopt;
  auto text = read_proc_file(proc_path(pid, "cmdline"));
  if (!text) return std::nullopt;
  std::vector<std::string> args;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto nul = rest.find('\0');
    args.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return args;
}

bool process_works_in(std::uint32_t pid, const std::filesystem::path& folder) {
  if (!is_valid_pid(pid)) return false;
  struct stat cwd {};
  struct stat wanted {};
  return ::stat(proc_path(pid, "cwd").c_str(), &cwd) == 0 && ::stat(folder.c_str(), &wanted) == 0 &&
         cwd.st_dev == wanted.st_dev && cwd.st_ino == wanted.st_ino;
}

std::optional<std::uint32_t> process_uid(std::uint32_t pid) {
  if (!is_valid_pid(pid)) return std::nullopt;
  return uid_of(std::to_string(pid));
}

bool is_current_user_process(std::uint32_t pid) {
  return process_uid(pid) == static_cast<std::uint32_t>(::getuid());
}

std::vector<ProcessEntry> list_user_processes(const std::function<bool(std::string_view exe_name)>& wanted) {
  std::vector<ProcessEntry> entries;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return entries;
  const std::uint32_t self = static_cast<std::uint32_t>(::getuid());
  while (const dirent* entry = ::readdir(proc)) {
    const std::string pid_text = entry->d_name;
    auto pid = parse_number<std::uint32_t>(pid_text);
    if (!pid || !is_valid_pid(*pid)) continue;
    // The name first: it is cheaper to read than the owner, and on a busy
    // machine most processes are passed over for it.
    auto name = exe_name_of(pid_text);
    if (!name || (wanted && !wanted(*name))) continue;
    if (uid_of(pid_text) == self) entries.push_back({*pid, std::move(*name)});
  }
  ::closedir(proc);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return entries;
}

Result<void> kill_pid(std::uint32_t pid) {
  if (!is_valid_pid(pid)) return fail("invalid pid " + std::to_string(pid));
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) return fail(last_os_error_text());
  return ok();
}

bool leads_process_group(std::uint32_t pid) { return process_group(pid) == pid; }

std::optional<std::uint32_t> process_group(std::uint32_t pid) {
  if (!pid_is_alive(pid)) return std::nullopt;
  auto fields = stat_fields(pid);
  if (!fields || fields->size() < 3) return std::nullopt;
  return parse_number<std::uint32_t>((*fields)[2]);  // field 5, pgrp
}

Result<void> kill_process_group(std::uint32_t pgid) {
  if (!is_valid_pid(pgid)) return fail("invalid pid " + std::to_string(pgid));
  if (::killpg(static_cast<pid_t>(pgid), SIGKILL) != 0 && errno != ESRCH) return fail(last_os_error_text());
  return ok();
}

}  // namespace tallowick::platform
