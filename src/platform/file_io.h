// Reading whole files and replacing them atomically.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/atomic_file.h"
#include "platform/file_handle.h"

namespace tallowick::platform {

// Whether the file-system metadata of `path` can be read, following links
// (a file, a folder, or a link to one); and whether it says folder. Errors
// count as no.
bool path_exists(const std::filesystem::path& path);
bool path_is_dir(const std::filesystem::path& path);
// The same for a regular file.
bool path_is_file(const std::filesystem::path& path);
// Whether anything at all is at `path`, a link that leads nowhere included.
bool entry_exists(const std::filesystem::path& path);

// Removes the file, link or empty folder at `path`; a link goes as a link.
// False when nothing was there. Errors are OS error texts.
Result<bool> remove_entry(const std::filesystem::path& path);

// Renames `from` to `to`, replacing a file (or an empty folder, for a folder)
// there. Errors are OS error texts.
Result<void> rename_entry(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates a folder with every missing folder above it; an existing folder is
// success. Errors are OS error texts.
Result<void> create_dir_all(const std::filesystem::path& dir);

// Takes away others' right to write from whatever this process and its
// children create from now on, keeping the rest of the umask: started with
// a loose one (0000), the data root, its workspaces holding the .env, the
// Python environment whose interpreter the program runs and the command
// shims were made writable by every user of the machine. Called at the start,
// before any thread runs.
void withhold_write_from_others();

// Reads a whole file. Errors are OS error texts ("... (os error N)").
Result<std::string> read_file(const std::filesystem::path& path);

// As read_file, but a missing file (or a missing folder on its path) is
// none rather than an error.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// Replaces `path` with `bytes` so that a crash leaves either the old or the new
// content, never a torn file: a temporary file in the same folder is written,
// flushed to disk and renamed over the target. An existing target keeps its
// permission bits; a new one gets `mode` (less the umask). The temporary file
// is created exclusively and never through a link. `replaces` says what may
// be at the target (AtomicFile::Replaces). Errors are OS error texts.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644,
                               AtomicFile::Replaces replaces = AtomicFile::Replaces::anything);
// The same for the entry `name` of an open folder, which must be a regular
// file or missing: a folder is refused with the EISDIR text, a link, FIFO,
// socket or device with kNotARegularFile, and each stays as it is.
Result<void> replace_regular_file(const FileHandle& folder, const std::string& name, std::string_view bytes,
                                  unsigned mode = 0644);

// Writes `bytes` to `path` in place, as open_for_writing opens it: an
// existing file is truncated and keeps its permissions, a new one gets `mode`
// (less the umask). Errors are OS error texts and kNotARegularFile.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);

// Creates `path` holding `bytes`, only when nothing is there: false (nothing
// written) when an entry already exists, a link included, so a planted link
// is never written through. A file left half-written by a failed write is
// removed again. Errors are OS error texts.
Result<bool> write_new_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);
// The same for the entry `name` of an open folder.
Result<bool> write_new_file(const FileHandle& folder, const std::string& name, std::string_view bytes,
                            unsigned mode = 0644);

}  // namespace tallowick::platform
