// Finding the server processes by what they are rather than through pid
// files: any process whose executable name holds "tallowick-server", and any
// Python process whose command line runs the server package's "serve". Only
// the current user's processes are ever looked at.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"

namespace tallowick {

// One Python process that runs the server, as the process list shows it.
struct ProcessInfo {
  std::uint32_t pid = 0;
  std::string cmd;  // the command line, trimmed, letter case kept

  static constexpr std::string_view json_name = "ProcessInfo";
  static constexpr auto json_fields() {
    return std::tuple{field("pid", &ProcessInfo::pid), field("cmd", &ProcessInfo::cmd)};
  }
};

// Whether a command line, in any letter case, runs the server: it holds
// "tallowick.main" and either " serve" or ends in "serve".
bool names_running_server(std::string_view command_line);

// The server processes by what they are: every server executable, then
// every Python process whose command line runs the server, in that order.
// This process itself and Python processes that run the bridge module are
// never among them; nothing is stopped.
std::vector<std::uint32_t> find_backend_servers();

// Whether the sweep also kills the servers that another running copy of the
// program on this data root claims (claimed_by_another_copy), with what runs
// in the process groups they lead: a stop of all does; this copy's exit and
// quit leave them to that copy.
enum class OtherCopies { swept, spared };

// The orphan sweep: kills every server executable, then every Python process
// whose command line runs the server, whoever started them and whether or
// not a pid file names them, and answers their pids in that order (a kill
// that failed counts too). This process itself and Python processes that
// run the bridge module are never touched, nor, when `other_copies` spares
// them, the servers of other running copies.
std::vector<std::uint32_t> kill_orphan_backends(OtherCopies other_copies = OtherCopies::swept);

// The live Python processes that run the server, in pid order. Server
// executables are not listed; nothing is stopped.
std::vector<ProcessInfo> tallowick_list_processes();

}  // namespace tallowick
