#include "python_env/bundled_server.h"

#include <mutex>

#include "platform/process_info.h"

namespace tallowick {

namespace fs = std::filesystem;

namespace {

std::mutex server_dir_override_mutex;
std::optional<fs::path> server_dir_override;

}  // namespace

fs::path bundled_server_dir() {
  {
    std::lock_guard lock(server_dir_override_mutex);
    if (server_dir_override) return *server_dir_override;
  }
  return platform::current_exe_dir() / "resources" / "tallowick-server";
}

void set_bundled_server_dir_for_tests(std::optional<fs::path> dir) {
  std::lock_guard lock(server_dir_override_mutex);
  server_dir_override = std::move(dir);
}

fs::path bundled_runtime_home() { return bundled_server_dir() / "_internal"; }
fs::path bundled_python_path() { return bundled_runtime_home() / "python"; }

}  // namespace tallowick
