// New content for a file, written where nobody sees it and put in place
// under its name only once whole.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/file_handle.h"

namespace tallowick::platform {

// A file written first and put into its folder under a name only when it is
// complete, so that a reader, a crash or a kill never meets a torn file
// under that name. The file is unnamed while it is written where the file
// system allows it (O_TMPFILE), so a killed process leaves nothing behind;
// elsewhere it has a short hidden name of its own with the writer's pid and
// a random part (is_temp_file_name), created exclusively and never through
// a link, and the leftovers of killed processes in the folder are removed
// when the next one is made there. An unnamed file gets that name for the
// instant before it is renamed into place. Released before it is put in
// place, it is gone again.
//
// Two ways into place: commit() replaces the target named at creation, the
// way a program's own files are rewritten; link_new() adds a name only where
// nothing is, the way a file the user receives must never replace another.
class AtomicFile {
 public:
  // What commit() may replace at the target.
  enum class Replaces {
    anything,      // the program's own files: whatever is there gives way (a link as a link)
    regular_file,  // a file the user asked for: a FIFO, socket or device there, or what a
                   // link there leads to, is refused (kNotARegularFile) and stays
  };
  // To replace `target` (or the entry `name` of an open folder, which stays
  // where it is even when its path changes meanwhile). A target without a
  // name (ENOENT) or with a folder there (EISDIR) is refused at once, as the
  // rename would refuse it; so is one that `replaces` does not allow, and
  // commit() looks again. An existing target keeps its permission bits; a
  // new one gets `mode` less the umask.
  static Result<AtomicFile> create(const std::filesystem::path& target, unsigned mode = 0644,
                                   Replaces replaces = Replaces::anything);
  static Result<AtomicFile> create_in(const FileHandle& folder, const std::string& name, unsigned mode = 0644,
                                      Replaces replaces = Replaces::anything);
  // For a new name in `folder`, chosen only when the content is complete
  // (link_new); `mode` less the umask.
  static Result<AtomicFile> create_new_in(const FileHandle& folder, unsigned mode = 0644);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  const FileHandle& handle() const { return fd_; }

  // Gives the new content exactly these permission bits, whatever the umask
  // and the old target's bits (as FileHandle::set_mode). Errors are OS error
  // texts.
  Result<void> set_mode(unsigned mode, ModeChange change = ModeChange::required);

  // Durable: the content and its name are flushed to disk. Quick: the name
  // still never shows a partial file, but a power loss right after may lose
  // the new content.
  enum class Sync { durable, quick };
  // Puts the file in place of the target, replacing what is there (a link
  // itself, never what it points to). Errors are OS error texts; after one
  // the new content is gone and the target untouched.
  Result<void> commit(Sync sync = Sync::durable);
  // Puts the file into its folder as `name` only when nothing at all is
  // there (a file, a folder, a link, even a dangling one): false when the
  // name is taken, and the content stays ready for another name. Errors are
  // OS error texts; after one the new content is gone.
  Result<bool> link_new(const std::string& name, Sync sync = Sync::durable);

 private:
  AtomicFile(FileHandle folder, std::string target, std::string temp, FileHandle fd);
  static Result<AtomicFile> create_pending(FileHandle folder, std::string target, unsigned mode);
  Result<void> flush(Sync sync);
  void discard();

  FileHandle folder_;
  std::string target_;  // empty for create_new_in
  std::string temp_;    // the hidden name; empty while the file is unnamed
  FileHandle fd_;
  Replaces replaces_ = Replaces::anything;
};

// Whether `name` is the name of such a temporary file (or of one made by an
// older version of the program: ".tallowick-<16 hex>.tmp" or
// ".<target>.tmp-<pid>-<n>").
bool is_temp_file_name(std::string_view name);

// Older than this, a temporary file is no longer being written.
inline constexpr std::chrono::hours kStaleTempFileAge{1};

// Removes the temporary files of atomic writes in `folder` (not below it)
// that were last written more than `age` ago or whose writer has ended:
// what a killed process left.
// Answers how many went; failures are passed over.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder, std::chrono::seconds age);
std::size_t remove_stale_temp_files(const FileHandle& folder, std::chrono::seconds age);

}  // namespace tallowick::platform
