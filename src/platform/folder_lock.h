// An advisory lock between processes, taken on a folder: every process of
// the program that changes a file in it by reading and rewriting it takes
// the lock first, so two of them never lose each other's change.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <utility>

#include "core/result.h"
#include "platform/file_handle.h"

namespace tallowick::platform {

// Waits until this process holds the exclusive lock of `folder`; the lock
// goes with the handle. Errors are OS error texts.
Result<FileHandle> lock_folder(const std::filesystem::path& folder);

// The lock of lock_folder when no other holder has it; none while one does.
// Errors are OS error texts (a folder that is not there among them).
Result<std::optional<FileHandle>> try_lock_folder(const std::filesystem::path& folder);

// The lock of lock_folder, held for work that children do in the folder
// (Command::inherited_lock): a child given it keeps the folder locked for as
// long as it runs, also when this process is killed or crashes first. The end
// of this hold, once the work is over, ends the lock for every holder at once,
// so nothing that a child started and left running keeps it.
class FolderWorkLock {
 public:
  explicit FolderWorkLock(FileHandle folder) : folder_(std::move(folder)) {}
  FolderWorkLock(FolderWorkLock&&) noexcept = default;
  FolderWorkLock& operator=(FolderWorkLock&&) = delete;
  ~FolderWorkLock();

  const FileHandle& handle() const { return folder_; }

 private:
  FileHandle folder_;
};

// Waits until this process holds the exclusive lock of `folder`, as
// lock_folder does. Errors are OS error texts.
Result<FolderWorkLock> lock_folder_for_work(const std::filesystem::path& folder);

// The exclusive lock of the regular file at `path` (made for the user alone
// when missing, never through a link) when no other holder has it; none
// while one does. The lock goes with the handle, which reads and writes the
// file. Errors are OS error texts and kNotARegularFile.
Result<std::optional<FileHandle>> try_lock_file(const std::filesystem::path& path);

// Makes a new file at `path` (for the user alone, never through a link) that
// no other process ever finds there unlocked: it is locked as try_lock_file
// locks before it takes the name. None when something is already at `path`.
// Errors are OS error texts.
Result<std::optional<FileHandle>> create_locked_file(const std::filesystem::path& path);

// Marks on a folder that every process sees: a mark, numbered from 0, stands
// for as long as the handle that made it lives, and goes with the process
// however it ends. Making a mark never waits and never keeps anyone else from
// making the same; a process asks whether another holds one. Errors are OS
// error texts (a folder that is not there, a file system without locks).
Result<FileHandle> mark_folder(const std::filesystem::path& folder, unsigned mark);

// Whether a handle other than `folder` (of this process or another) holds
// `mark` on the folder that `folder` is open on; false when that cannot be
// told.
bool folder_marked(const FileHandle& folder, unsigned mark);

// The same marks on the regular file that `file` is open on for reading: a
// mark made through the handle stands for as long as the handle or a copy of
// it lives (never across an exec, and never in a child that is spawned), and
// goes with the process however it ends. Errors are OS error texts.
Result<void> mark_file(const FileHandle& file, unsigned mark);

// Whether a handle other than `file` holds `mark` on the file that `file` is
// open on; false when that cannot be told.
bool file_marked(const FileHandle& file, unsigned mark);

// Removes the files that create_locked_file made in `folder` (not below it)
// under a name of their own ("<name>.new-<pid>-<n>") and that a process killed
// before it put them in place left behind: those nobody holds whose maker has
// ended or that are older than an hour. Answers how many went; failures are
// passed over.
std::size_t remove_left_locked_file_temps(const std::filesystem::path& folder);

}  // namespace tallowick::platform
