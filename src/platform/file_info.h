// What the file system says about an entry, and the entries of a folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace tallowick::platform {

enum class FileKind { regular, directory, symlink, other };

struct FileInfo {
  FileKind kind = FileKind::other;
  std::uint64_t size = 0;  // bytes
  std::chrono::system_clock::time_point modified{};
  unsigned mode = 0;  // permission bits (07777)
  // Together they name one real file or folder, whatever path reaches it.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

enum class Links { follow, no_follow };

// The entry at `path`; with Links::follow what a link leads to. None when
// nothing is there or its metadata cannot be read (a link that leads nowhere,
// followed).
std::optional<FileInfo> file_info(const std::filesystem::path& path, Links links = Links::follow);

class FileHandle;
// The same of what `file` is open on, also when it has lost its name.
std::optional<FileInfo> file_info(const FileHandle& file);

// One entry of a folder and what it is itself (a link is a symlink).
struct DirEntry {
  std::string name;
  FileKind kind = FileKind::other;
};

// The entries of the folder at `path` (or a link to one) in the order the
// system lists them, without "." and "..". Errors are OS error texts.
Result<std::vector<DirEntry>> list_dir(const std::filesystem::path& path);

}  // namespace tallowick::platform
