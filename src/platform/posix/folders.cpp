#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "platform/env.h"

namespace tallowick::platform {

std::optional<std::filesystem::path> home_dir() {
  if (auto home = env_var("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> config_home() {
  if (auto dir = env_var("XDG_CONFIG_HOME"); dir && !dir->empty() && dir->front() == '/') {
    return std::filesystem::path(*dir);
  }
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

}  // namespace tallowick::platform
