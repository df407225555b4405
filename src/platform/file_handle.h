// An open file, pipe end or socket, closed when its owner goes away.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace tallowick::platform {

// Whether new permission bits must be taken. A file system that keeps none of
// each file's own (FAT, as on a USB stick: its mount gives every file the
// same bits) refuses a change to others, even by the file's owner; where they
// are wanted only where kept, the file then keeps the mount's bits.
enum class ModeChange { required, where_kept };

class FileHandle {
 public:
  FileHandle() = default;
  // Takes ownership of an open descriptor (or of nothing, when negative).
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { (void)close(); }

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now; closing nothing succeeds. The descriptor is gone afterwards
  // even when an error is reported (a write-back failure shows here).
  Result<void> close();

  // A second handle to the same open file (shared offset and flags).
  Result<FileHandle> try_clone() const;

  // Reads what is there, at most `size` bytes; 0 at the end of the stream.
  // Interrupted reads are retried. Errors are OS error texts.
  Result<std::size_t> read_some(char* buffer, std::size_t size) const;
  // Reads from the offset on, a piece of at most `buffer.size()` bytes at a
  // time, handing each piece to `piece` until the end of the file or until
  // `piece` answers false.
  Result<void> read_each(std::span<char> buffer, const std::function<bool(std::string_view piece)>& piece) const;
  // Reads from the offset on to the end, at most `limit` bytes.
  Result<std::string> read_to_end(std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) const;
  // Reads up to `buffer.size()` bytes at `offset`, fewer only at the end of
  // the file; the handle's own offset does not move.
  Result<std::size_t> read_at(std::span<char> buffer, std::uint64_t offset) const;
  // Waits at most `timeout` for something to read (or the end of the
  // stream): true when a read would not block, false on the time-out.
  Result<bool> wait_readable(std::chrono::milliseconds timeout) const;

  // Writes all of `bytes` at the handle's own offset (a pipe, a file opened
  // for appending). Interrupted writes are retried.
  Result<void> write_all(std::string_view bytes) const;
  // Writes all of `bytes` at `offset`.
  Result<void> write_all_at(std::string_view bytes, std::uint64_t offset) const;

  // The length of the open file, a move of its offset to `offset` bytes from
  // the start, a cut to `length` bytes, and new permission bits.
  Result<std::uint64_t> size() const;
  Result<void> seek(std::uint64_t offset) const;
  Result<void> truncate(std::uint64_t length) const;
  Result<void> set_mode(unsigned mode, ModeChange change = ModeChange::required) const;

 private:
  int fd_ = -1;
};

inline constexpr std::string_view kNotARegularFile = "not a regular file";

// Opens the folder at `path` (or a link to one), so that its entries can be
// opened by name. Errors are OS error texts.
Result<FileHandle> open_folder(const std::filesystem::path& path);

// Opens the regular file at `path` (or a link to one) for reading. The open
// never blocks: a folder is refused with the OS text of EISDIR, a FIFO,
// socket or device with kNotARegularFile. Other errors are OS error texts.
Result<FileHandle> open_for_reading(const std::filesystem::path& path);

// The same for the entry `name` of an open folder, never following a link
// there.
Result<FileHandle> open_for_reading(const FileHandle& folder, const std::string& name);

// Opens the regular file `path` (or a link to one) for writing in place,
// without blocking: a missing file is created (`mode` less the umask), a
// regular file is emptied and keeps its mode, and anything else is refused
// as in open_for_reading.
Result<FileHandle> open_for_writing(const std::filesystem::path& path, unsigned mode = 0644);
// The same for the entry `name` of an open folder, never following a link
// there.
Result<FileHandle> open_for_writing(const FileHandle& folder, const std::string& name, unsigned mode = 0644);

// Opens the regular file `path` for appending, creating it (mode 0644 less
// the umask) when it is missing. Logs are appended to so, and a log is the
// program's own file: a link in its place is refused like a FIFO, socket or
// device, with kNotARegularFile, and the open never blocks. A folder is
// refused with the OS text of EISDIR, other errors are OS error texts.
Result<FileHandle> open_for_append(const std::filesystem::path& path);
// The same for the entry `name` of an open folder.
Result<FileHandle> open_for_append(const FileHandle& folder, const std::string& name);

// Creates `path` for writing (`mode` less the umask) only when nothing is
// there: none when an entry exists already, a link included, so a planted
// link is never written through and only one creator gets the file. Errors
// are OS error texts.
Result<std::optional<FileHandle>> create_new_file(const std::filesystem::path& path, unsigned mode = 0644);
Result<std::optional<FileHandle>> create_new_file(const FileHandle& folder, const std::string& name,
                                                  unsigned mode = 0644);

}  // namespace tallowick::platform
