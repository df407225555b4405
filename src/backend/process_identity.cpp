#include "backend/process_identity.h"

#include "core/text.h"
#include "platform/file_info.h"
#include "platform/process_info.h"
#include "root/workspace_id.h"

namespace tallowick {

namespace {

constexpr std::uint64_t kStartTimeToleranceSecs = 5;

bool is_live_user_process(std::uint32_t pid) {
  return is_process_alive(pid) && platform::is_current_user_process(pid);
}

// The image test of a process already known to be a live one of the user.
bool runs_backend_image(std::uint32_t pid) {
  const std::string name = ascii_lowercase(lossy_utf8(platform::process_exe_name(pid).value_or("")));
  if (name.find("tallowick-server") != std::string::npos) return true;
  if (name.find("python") == std::string::npos) return false;
  auto command_line = query_process_command_line(pid);
  return command_line && contains_lowercased(*command_line, "tallowick");
}

}  // namespace

bool is_process_alive(std::uint32_t pid) { return platform::pid_is_alive(pid); }

bool is_our_backend_process(std::uint64_t started_at, std::uint32_t pid) {
  if (!is_live_user_process(pid)) return false;
  if (started_at != 0) {
    if (auto created = platform::process_start_unix_secs(pid)) {
      const std::uint64_t difference = *created > started_at ? *created - started_at : started_at - *created;
      if (difference <= kStartTimeToleranceSecs) return true;
    }
  }
  return runs_backend_image(pid);
}

bool is_workspace_backend_process(std::string_view workspace_id, std::uint64_t started_at, std::uint32_t pid) {
  return is_our_backend_process(started_at, pid) && !works_for_other_workspace(workspace_id, pid);
}

bool works_for_other_workspace(std::string_view workspace_id, std::uint32_t pid) {
  const std::filesystem::path folder = workspaces_dir();
  auto entries = platform::list_dir(folder);
  if (!entries) return false;
  for (const platform::DirEntry& entry : *entries) {
    if (entry.kind != platform::FileKind::directory || entry.name == workspace_id) continue;
    if (platform::process_works_in(pid, folder / entry.name)) return true;
  }
  return false;
}

bool is_backend_image(std::uint32_t pid) { return is_live_user_process(pid) && runs_backend_image(pid); }

std::vector<std::pair<std::uint32_t, std::string>> list_process_images(
    const std::function<bool(std::string_view lowered_name)>& wanted) {
  auto lowered = [](std::string_view name) { return ascii_lowercase(lossy_utf8(name)); };
  std::vector<std::pair<std::uint32_t, std::string>> images;
  auto entries = wanted ? platform::list_user_processes([&](std::string_view name) { return wanted(lowered(name)); })
                        : platform::list_user_processes();
  for (auto& entry : entries) images.emplace_back(entry.pid, lowered(entry.exe_name));
  return images;
}

std::optional<std::string> query_process_command_line(std::uint32_t pid) {
  auto args = platform::process_cmdline(pid);
  if (!args) return std::nullopt;
  return command_line_text(*args);
}

std::string command_line_text(const std::vector<std::string>& args) {
  std::string joined;
  for (const auto& arg : args) {
    if (!joined.empty()) joined += ' ';
    joined += arg;
  }
  return lossy_utf8(joined);
}

bool contains_lowercased(std::string_view text, std::string_view needle) {
  // Full Unicode lower-casing turns only two characters outside ASCII into
  // ASCII letters: U+0130 into "i" plus a combining dot (which then breaks
  // any match past the "i") and the Kelvin sign U+212A into "k". For an
  // ASCII needle that does not end in "i", as all of ours, ASCII lower-casing
  // plus the Kelvin sign gives the answer of the full mapping.
  constexpr std::string_view kelvin = "\xE2\x84\xAA";
  std::string lowered = ascii_lowercase(text);
  for (auto at = lowered.find(kelvin); at != std::string::npos; at = lowered.find(kelvin, at + 1))
    lowered.replace(at, kelvin.size(), "k");
  return lowered.find(needle) != std::string::npos;
}

Result<void> kill_process(std::uint32_t pid) {
  if (pid == 0) return ok();
  const bool killed = platform::is_current_user_process(pid) && platform::kill_pid(pid);
  if (!killed && is_process_alive(pid))
    return fail("无法打开进程（pid=" + std::to_string(pid) + "），权限不足或进程不存在");
  return ok();
}

}  // namespace tallowick
