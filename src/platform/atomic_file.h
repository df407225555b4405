// New content for a file, written beside it and renamed over it once whole.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/file_handle.h"

namespace tallowick::platform {

// A temporary file in the target's folder. commit() renames it over the
// target, so readers see the old file or the whole new one, never a torn
// one; released without commit() it is removed again. The temporary file has
// a short name of its own with a random part (is_temp_file_name), so neither
// a long target name nor a file left by a killed process stands in the way;
// it is created exclusively and never through a link, and the rename
// replaces a link at the target rather than writing through it. A target
// without a name (ENOENT) or with a folder there (EISDIR) is refused at
// once, as the rename would refuse it. An existing
// target keeps its permission bits; a new one gets `mode` less the umask.
class AtomicFile {
 public:
  static Result<AtomicFile> create(const std::filesystem::path& target, unsigned mode = 0644);
  // The same for the entry `name` of an open folder, which stays where it is
  // even when its path changes meanwhile.
  static Result<AtomicFile> create_in(const FileHandle& folder, const std::string& name, unsigned mode = 0644);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  const FileHandle& handle() const { return fd_; }

  // Gives the new content exactly these permission bits, whatever the umask
  // and the old target's bits. Errors are OS error texts.
  Result<void> set_mode(unsigned mode);

  // Durable: the content and the rename are flushed to disk. Quick: the
  // rename still never exposes a partial file, but a power loss right after
  // may lose the new content.
  enum class Sync { durable, quick };
  // Closes the file and renames it over the target. Errors are OS error texts;
  // after one the temporary file is gone and the target untouched.
  Result<void> commit(Sync sync = Sync::durable);

 private:
  AtomicFile(FileHandle folder, std::string target, std::string temp, FileHandle fd);
  void discard();

  FileHandle folder_;
  std::string target_;
  std::string temp_;
  FileHandle fd_;
};

// Whether `name` is the name of such a temporary file (or of one made by an
// older version of the program: ".<target>.tmp-<pid>-<n>").
bool is_temp_file_name(std::string_view name);

// Removes the temporary files of atomic writes in `folder` (not below it)
// that were last written more than `age` ago: what a killed process left.
// Answers how many went; failures are passed over.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder, std::chrono::seconds age);

}  // namespace tallowick::platform
