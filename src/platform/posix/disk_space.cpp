/*
 * Reports the bytes free to unprivileged users on the file system that holds `path`, measured at
 * the nearest existing ancestor when the path itself does not exist yet.
 */
#include "platform/disk_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace tallowick::platform {

std::optional<std::uint64_t> available_disk_bytes(const std::filesystem::path& path) {
  std::filesystem::path probe = path.empty() ? "." : path;
  struct stat st {};
  while (::stat(probe.c_str(), &st) != 0) {
    std::filesystem::path parent = probe.parent_path();
    // A bare name such as "out" has an empty parent and is measured at "."; the walk stops at a
    // path that is its own parent, as "/" is.
    if (parent.empty() && probe != ".") parent = ".";
    if (parent.empty() || parent == probe) return std::nullopt;
    probe = std::move(parent);
  }
  struct statvfs vfs {};
  if (::statvfs(probe.c_str(), &vfs) != 0) return std::nullopt;
  // f_bavail counts blocks of f_frsize bytes.
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

}  // namespace tallowick::platform
