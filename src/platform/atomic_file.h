// New content for a file, written beside it and renamed over it once whole.
#pragma once

#include <filesystem>

#include "core/result.h"
#include "platform/file_handle.h"

namespace tallowick::platform {

// A temporary file in the target's folder. commit() renames it over the
// target, so readers see the old file or the whole new one, never a torn
// one; released without commit() it is removed again. The temporary file is
// created exclusively and never through a link, and the rename replaces a
// link at the target rather than writing through it. An existing target keeps
// its permission bits; a new one gets `mode` less the umask.
class AtomicFile {
 public:
  static Result<AtomicFile> create(const std::filesystem::path& target, unsigned mode = 0644);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  const FileHandle& handle() const { return fd_; }
  const std::filesystem::path& target() const { return target_; }

  // Durable: the content and the rename are flushed to disk. Quick: the
  // rename still never exposes a partial file, but a power loss right after
  // may lose the new content.
  enum class Sync { durable, quick };
  // Closes the file and renames it over the target. Errors are OS error texts;
  // after one the temporary file is gone and the target untouched.
  Result<void> commit(Sync sync = Sync::durable);

 private:
  AtomicFile(std::filesystem::path target, std::filesystem::path temp, FileHandle fd);
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temp_;
  FileHandle fd_;
};

}  // namespace tallowick::platform
