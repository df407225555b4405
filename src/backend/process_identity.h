// Tests on the processes that pid files and heartbeats name: alive, started
// when the pid file says, running this product's server; and the forced kill.
// Only the current user's processes ever count as this product's server.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace tallowick {

// A pid that names a running process (0 never does).
bool is_process_alive(std::uint32_t pid);

// True for a live process of the current user that was started within 5 s
// of `started_at` (when that is not 0), or else whose image is the server's
// (is_backend_image).
bool is_our_backend_process(std::uint64_t started_at, std::uint32_t pid);

// is_our_backend_process for the server of `workspace_id`: false, too, for a
// process that works in the folder of another workspace of the data root.
// Servers work in their own workspace's folder, so that process is the other
// workspace's server, which may have taken the pid of a server gone since
// without a stop (a crash, the machine switched off) that a pid file of this
// workspace still names.
bool is_workspace_backend_process(std::string_view workspace_id, std::uint64_t started_at, std::uint32_t pid);

// Whether `pid` works in the folder of a workspace other than `workspace_id`
// (any folder under the workspaces folder, listed or not).
bool works_for_other_workspace(std::string_view workspace_id, std::uint32_t pid);

// True for a live process of the current user whose executable name holds
// "tallowick-server", or holds "python" while its command line mentions
// "tallowick" (in any letter case).
bool is_backend_image(std::uint32_t pid);

// The current user's processes as (pid, executable name with A-Z lowered),
// only those whose lowered name `wanted` accepts when it is given.
std::vector<std::pair<std::uint32_t, std::string>> list_process_images(
    const std::function<bool(std::string_view lowered_name)>& wanted = {});

// The process's command line: its arguments joined by single spaces, as
// lossy UTF-8; none when it cannot be read.
std::optional<std::string> query_process_command_line(std::uint32_t pid);
// The text query_process_command_line makes of an argument vector.
std::string command_line_text(const std::vector<std::string>& args);

// Whether `text`, lower-cased as Unicode does it, contains `needle`
// (lower-case ASCII, not ending in "i").
bool contains_lowercased(std::string_view text, std::string_view needle);

// SIGKILL to a process of the current user; pid 0 and a process that is
// already gone count as success. Does not wait for the end.
// Error: "无法打开进程（pid={}），权限不足或进程不存在".
Result<void> kill_process(std::uint32_t pid);

}  // namespace tallowick
