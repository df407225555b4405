// Facts about any process of the machine, looked up by pid, and the forced
// kill by pid. Pids outside 1..pid_max never name a process here and are
// never signalled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tallowick::platform {

// The running program's own executable (/proc/self/exe), by the path it was
// started from also when it has been replaced on disk since; none when it
// cannot be read.
std::optional<std::filesystem::path> current_exe_path();
// The folder that holds it; "." when that cannot be determined.
std::filesystem::path current_exe_dir();

// This process's pid.
std::uint32_t current_pid();

// The system's largest pid (/proc/sys/kernel/pid_max; 4194304, the kernel's
// upper limit, when it cannot be read).
std::uint32_t pid_max();

// True for 1..pid_max.
bool is_valid_pid(std::uint32_t pid);

// A valid pid of a process that exists (kill(pid, 0) succeeds, or fails only
// for want of permission) and has not ended (not a zombie).
bool pid_is_alive(std::uint32_t pid);

// When the process started, in whole unix seconds (its start in clock ticks
// after boot plus the boot time); none when it cannot be read.
std::optional<std::uint64_t> process_start_unix_secs(std::uint32_t pid);

// The file name of the process's executable ("python3.11"), without the
// " (deleted)" mark of a replaced file; none when it cannot be read (another
// user's process, a kernel thread, a pid that is gone).
std::optional<std::string> process_exe_name(std::uint32_t pid);

// The process's argument vector; none when it cannot be read. A process
// caught in the middle of its exec shows an empty one.
std::optional<std::vector<std::string>> process_cmdline(std::uint32_t pid);

// Whether the process works in `folder`: its working folder is that very
// folder (the same device and inode), whatever path named either. False when
// either cannot be read.
bool process_works_in(std::uint32_t pid, const std::filesystem::path& folder);

// The real user id of the process; none when it cannot be read.
std::optional<std::uint32_t> process_uid(std::uint32_t pid);

// True when the process's real user id is that of this process.
bool is_current_user_process(std::uint32_t pid);

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string exe_name;  // as process_exe_name answers it
};

// The processes of the current user whose executable can be read and whose
// executable name `wanted` accepts (every name without it), in ascending pid
// order. Nothing else is read of a process whose name is refused.
std::vector<ProcessEntry> list_user_processes(const std::function<bool(std::string_view exe_name)>& wanted = {});

// SIGKILL. An invalid pid is refused with "invalid pid {}"; other errors are
// OS error texts. Does not wait for the end.
Result<void> kill_pid(std::uint32_t pid);

// Whether the live process leads a process group of its own (its group's id
// is its pid), as a child started in a new session does.
bool leads_process_group(std::uint32_t pid);

// The id of the process group of the live process; none when it cannot be
// read.
std::optional<std::uint32_t> process_group(std::uint32_t pid);

// SIGKILL to every process left in the group whose id is `pgid`. A group
// with no process left counts as success; an invalid id is refused as
// kill_pid refuses it. Does not wait for the end.
Result<void> kill_process_group(std::uint32_t pgid);

}  // namespace tallowick::platform
