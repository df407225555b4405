/*
 * Turns statx results into FileInfo, for a path, a folder entry or an open handle, and lists
 * folders. AT_NO_AUTOMOUNT keeps a stat from triggering an automount. list_dir takes each entry's
 * kind from readdir and calls statx only when the file system reports DT_UNKNOWN.
 */
#include "platform/file_info.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"
#include "platform/file_handle.h"
#include "platform/posix/statx_info.h"

namespace tallowick::platform {
namespace posix {

FileInfo file_info_from(const struct statx& st) {
  FileInfo info;
  // Sockets, FIFOs and devices all map to other.
  const unsigned type = st.stx_mode & S_IFMT;
  info.kind = type == S_IFREG   ? FileKind::regular
              : type == S_IFDIR ? FileKind::directory
              : type == S_IFLNK ? FileKind::symlink
                                : FileKind::other;
  info.size = st.stx_size;
  // Whole seconds plus nanoseconds of the modification time, on the system clock.
  info.modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.stx_mtime.tv_sec) +
                                                                      std::chrono::nanoseconds(st.stx_mtime.tv_nsec)));
  // Keeps permission, set-id and sticky bits and drops the type bits.
  info.mode = st.stx_mode & 07777;
  // Major goes in the high 32 bits and minor in the low 32: major 8, minor 1 gives 0x800000001.
  info.device = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  info.inode = st.stx_ino;
  return info;
}

std::optional<std::uint64_t> mount_id_of(const struct statx& st) {
  // Only when the kernel filled the mount id, as shown in stx_mask.
  if ((st.stx_mask & STATX_MNT_ID) == 0) return std::nullopt;
  return st.stx_mnt_id;
}

// Returns 0 on success or the errno value, not -1.
int stat_entry(int folder, const char* name, bool follow, struct statx& st) {
  const int flags = AT_NO_AUTOMOUNT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
  return ::statx(folder, name, flags, kStatxMask, &st) == 0 ? 0 : errno;
}

}  // namespace posix

std::optional<FileInfo> file_info(const std::filesystem::path& path, Links links) {
  struct statx st {};
  if (posix::stat_entry(AT_FDCWD, path.c_str(), links == Links::follow, st) != 0) return std::nullopt;
  return posix::file_info_from(st);
}

std::optional<FileInfo> file_info(const FileHandle& file) {
  struct statx st {};
  // AT_EMPTY_PATH with "" stats the descriptor itself, whatever kind of file it holds.
  if (::statx(file.fd(), "", AT_EMPTY_PATH, posix::kStatxMask, &st) != 0) return std::nullopt;
  return posix::file_info_from(st);
}

Result<std::vector<DirEntry>> list_dir(const std::filesystem::path& path) {
  auto folder = open_folder(path);
  if (!folder) return fail(std::move(folder).error());
  DIR* dir = ::fdopendir(folder->fd());
  if (dir == nullptr) return fail(last_os_error_text());
  // fdopendir now owns the descriptor; releasing it keeps the handle from closing it a second
  // time.
  folder->release();  // closedir closes it
  std::vector<DirEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on error, so errno is cleared to tell them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    FileKind kind = entry->d_type == DT_REG   ? FileKind::regular
                    : entry->d_type == DT_DIR ? FileKind::directory
                    : entry->d_type == DT_LNK ? FileKind::symlink
                                              : FileKind::other;
    if (entry->d_type == DT_UNKNOWN) {
      struct statx st {};
      // An entry removed after readdir listed it is left out.
      if (posix::stat_entry(::dirfd(dir), entry->d_name, false, st) != 0) continue;
      kind = posix::file_info_from(st).kind;
    }
    entries.push_back({std::string(name), kind});
  }
  // Saved before closedir can change errno.
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return fail(os_error_text(err));
  return entries;
}

}  // namespace tallowick::platform
