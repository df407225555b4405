// Pid files: one per workspace in `<root>/run`, written when the program has
// started a server and read by every operation that supervises one.
//
//   <root>/run/tallowick-<workspace id>.pid
//   {
//     "pid": 4242,
//     "started_by": "local",
//     "started_at": 1700000000
//   }
//
// Older files hold the bare decimal pid; they still read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"

namespace tallowick {

// The tag of the servers this program starts; a server registered by
// another party is tagged "external".
std::string default_started_by();
inline constexpr std::string_view kExternalStarter = "external";

struct PidFileData {
  std::uint32_t pid = 0;
  std::string started_by = default_started_by();
  std::uint64_t started_at = 0;  // unix seconds; 0: not recorded

  static constexpr std::string_view json_name = "PidFileData";
  static constexpr auto json_fields() {
    return std::tuple{field("pid", &PidFileData::pid),
                      field("started_by", &PidFileData::started_by, Presence::Optional),
                      field("started_at", &PidFileData::started_at, Presence::Optional)};
  }
};

// One pid file of the run folder as the listing found it.
struct PidFileEntry {
  std::string workspace_id;   // cut from the file name
  std::string pid_file_path;  // the listed file, as text
  std::string started_by;
  std::uint32_t pid = 0;      // never 0
  // Carried so that whoever stops the entry can first make sure the pid
  // still names the server the file was written for.
  std::uint64_t started_at = 0;
};

// `<root>/run`, on the data root of this moment.
std::filesystem::path run_dir();
// `<root>/run/tallowick-<workspace id>.pid`; the id is joined unchanged.
std::filesystem::path pid_file_path(std::string_view workspace_id);

Result<PidFileData> parse_pid_file_json(std::string_view raw);

// The workspace's pid file: the JSON form with a non-zero pid, or else the
// legacy form (the trimmed text is a non-zero decimal pid, "+" allowed).
// Anything missing, unreadable, not UTF-8 or not of either form: none.
std::optional<PidFileData> read_pid_file(std::string_view workspace_id);

// Writes the pid file for `pid`, tagged as ours and stamped with the current
// time, and claims its server for this process. The run folder must exist.
// Errors: "serialize pid: {}", "write pid file: {}".
Result<void> write_pid_file(std::string_view workspace_id, std::uint32_t pid);
// The same for a server that started at `started_at` (unix seconds).
Result<void> write_pid_file(std::string_view workspace_id, std::uint32_t pid, std::uint64_t started_at);

// Two copies of the program may run on one data root (one started through su
// or sudo keeps its single-instance lock in another runtime folder). The copy
// that writes a server's pid file claims that server for as long as it runs:
// the file takes its name marked (a lock of this process's own, which no
// child inherits and which goes with the process however it ends; nothing of
// the file's content changes). The exit and the quit of another copy leave a
// server so claimed to its copy. A server whose copy has ended (a start made
// from the command line among them), one registered by another party, and
// any on a file system without such locks are nobody's.
//
// Whether a running process other than this one claims the entry's server;
// false when nobody does or that cannot be told.
bool claimed_by_another_copy(const PidFileEntry& entry);

// Deletes the workspace's pid file; a missing file or a failure is ignored.
void remove_pid_file(std::string_view workspace_id);

// A server's files go together: the workspace's pid file and its heartbeat
// file; or, for a listed entry, the pid file the listing found and the
// heartbeat file of its workspace. Failures are ignored.
void remove_server_files(std::string_view workspace_id);
void remove_entry_files(const PidFileEntry& entry);

// The readable pid files of the run folder, in the order the folder yields
// them. Other files (locks among them) and unreadable pid files are passed
// over and left in place; nothing is deleted.
std::vector<PidFileEntry> list_pid_files();

}  // namespace tallowick
