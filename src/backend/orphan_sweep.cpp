#include "backend/orphan_sweep.h"

#include <algorithm>
#include <optional>

#include "backend/pid_file.h"
#include "backend/process_identity.h"
#include "core/text.h"
#include "platform/process_info.h"

namespace tallowick {

namespace {

constexpr std::string_view kBridgeModule = "tallowick.dunmarrow.bridge";

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The module that a Python command line runs with "-m" ("-m mod", "-mmod",
// or combined options such as "-um mod"); none when it runs a script, a "-c"
// program or standard input. Options are read as the interpreter reads them.
std::optional<std::string_view> python_module(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--check-hash-based-pycs") {
      ++i;
      continue;
    }
    if (arg.size() < 2 || arg[0] != '-' || arg == "--") return std::nullopt;
    if (arg.starts_with("--")) continue;
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const char option = arg[k];
      if (option != 'm' && option != 'c' && option != 'W' && option != 'X') continue;
      // These take a value: the rest of this argument, else the next one.
      std::string_view value;
      if (k + 1 < arg.size()) {
        value = arg.substr(k + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return std::nullopt;
      }
      if (option == 'm') return value;
      if (option == 'c') return std::nullopt;
      break;
    }
  }
  return std::nullopt;
}

// The command line of a process that runs the server; none when it cannot
// be read or runs anything else. A bridge child is never the server, even
// when its arguments (a workspace folder, say) spell the server's command.
std::optional<std::string> server_command_line(std::uint32_t pid) {
  auto args = platform::process_cmdline(pid);
  if (!args || python_module(*args) == kBridgeModule) return std::nullopt;
  std::string text = command_line_text(*args);
  if (!names_running_server(text)) return std::nullopt;
  return text;
}

// Only these processes can be a server: the others' command lines are never
// read.
bool may_be_server_image(std::string_view lowered_name) {
  return has(lowered_name, "tallowick-server") || has(lowered_name, "python");
}

std::vector<std::uint32_t> python_pids(const std::vector<std::pair<std::uint32_t, std::string>>& images) {
  std::vector<std::uint32_t> pids;
  for (const auto& [pid, name] : images) {
    if (has(name, "python")) pids.push_back(pid);
  }
  return pids;
}

// The servers that other running copies of the program claim, which also
// name the process groups they lead.
std::vector<std::uint32_t> servers_of_other_copies() {
  std::vector<std::uint32_t> pids;
  for (const PidFileEntry& entry : list_pid_files()) {
    if (is_our_backend_process(entry.started_at, entry.pid) && claimed_by_another_copy(entry))
      pids.push_back(entry.pid);
  }
  return pids;
}

bool in(const std::vector<std::uint32_t>& pids, std::uint32_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

}  // namespace

bool names_running_server(std::string_view command_line) {
  // Outside A-Z, full lower-casing gives ASCII letters only for U+0130 ("i")
  // and the Kelvin sign ("k"), which "serve" lacks: ASCII lowering suffices.
  return contains_lowercased(command_line, "tallowick.main") &&
         (contains_lowercased(command_line, " serve") || ascii_lowercase(command_line).ends_with("serve"));
}

std::vector<std::uint32_t> find_backend_servers() {
  const std::uint32_t self = platform::current_pid();
  auto images = list_process_images(may_be_server_image);
  std::erase_if(images, [&](const auto& image) { return image.first == self; });

  std::vector<std::uint32_t> found;
  for (const auto& [pid, name] : images) {
    if (has(name, "tallowick-server")) found.push_back(pid);
  }
  for (std::uint32_t pid : python_pids(images)) {
    // A server executable whose name also says "python" is listed already.
    if (std::find(found.begin(), found.end(), pid) != found.end()) continue;
    if (server_command_line(pid)) found.push_back(pid);
  }
  return found;
}

std::vector<std::uint32_t> kill_orphan_backends(OtherCopies other_copies) {
  std::vector<std::uint32_t> spared;
  if (other_copies == OtherCopies::spared) spared = servers_of_other_copies();
  std::vector<std::uint32_t> killed;
  for (std::uint32_t pid : find_backend_servers()) {
    if (!is_process_alive(pid)) continue;
    if (!spared.empty()) {
      // A worker that the server forked runs in the group the server leads.
      const auto group = platform::process_group(pid);
      if (in(spared, pid) || (group && in(spared, *group) && platform::leads_process_group(*group))) continue;
    }
    (void)kill_process(pid);
    killed.push_back(pid);
  }
  return killed;
}

std::vector<ProcessInfo> tallowick_list_processes() {
  std::vector<ProcessInfo> listed;
  for (std::uint32_t pid : python_pids(list_process_images(may_be_server_image))) {
    auto command_line = server_command_line(pid);
    if (!command_line || !is_process_alive(pid)) continue;
    listed.push_back({pid, std::string(trim(*command_line))});
  }
  return listed;
}

}  // namespace tallowick
