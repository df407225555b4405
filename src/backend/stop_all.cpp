#include "backend/stop_all.h"

#include <algorithm>

#include "backend/graceful_stop.h"
#include "backend/orphan_sweep.h"
#include "backend/process_identity.h"
#include "platform/process_info.h"
#include "root/workspace_files.h"

namespace tallowick {

std::vector<std::uint32_t> tallowick_stop_all_processes() {
  std::vector<std::uint32_t> stopped;
  for (const PidFileEntry& entry : list_pid_files()) {
    if (!is_process_alive(entry.pid)) continue;
    const bool ours = is_our_backend_process(entry.started_at, entry.pid);
    // Leaves a foreign process running and only removes the files.
    (void)stop_pid_file_backend(entry, workspace_api_port(entry.workspace_id));
    if (ours) stopped.push_back(entry.pid);
  }
  for (std::uint32_t pid : kill_orphan_backends()) {
    if (std::find(stopped.begin(), stopped.end(), pid) == stopped.end()) stopped.push_back(pid);
  }
  return stopped;
}

std::vector<PidFileEntry> keep_live_own_backends(std::vector<PidFileEntry> entries) {
  std::erase_if(entries, [](const PidFileEntry& entry) {
    return entry.started_by == kExternalStarter || !is_process_alive(entry.pid) || claimed_by_another_copy(entry);
  });
  return entries;
}

void kill_backends_on_exit() {
  for (const PidFileEntry& entry : list_pid_files()) {
    // Another copy of the program that runs on this data root still shows
    // the servers it started: they are left to it.
    if (entry.started_by == kExternalStarter || claimed_by_another_copy(entry)) continue;
    if (is_our_backend_process(entry.started_at, entry.pid)) {
      // What the server left in the group it leads (a forked worker that
      // keeps its port, a helper) goes with it, as on a stop.
      const bool leader = platform::leads_process_group(entry.pid);
      (void)kill_process(entry.pid);
      if (leader) (void)platform::kill_process_group(entry.pid);
    }
    remove_entry_files(entry);
  }
  (void)kill_orphan_backends(OtherCopies::spared);
}

}  // namespace tallowick
