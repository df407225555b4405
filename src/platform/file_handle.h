// An open file or pipe end, closed when its owner goes away.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "platform/fd.h"

namespace tallowick::platform {

class FileHandle {
 public:
  FileHandle() = default;
  // Takes ownership of an open descriptor.
  explicit FileHandle(int fd) : fd_(fd) {}

  bool is_open() const { return fd_.is_open(); }
  int fd() const { return fd_.get(); }
  int release() { return fd_.release(); }
  // The descriptor is gone afterwards even when close() reports EINTR.
  void close() { fd_.close(); }

  // A second handle to the same open file (shared offset and flags).
  Result<FileHandle> try_clone() const;

  // Reads what is there, at most `size` bytes; 0 at the end of the stream.
  // Interrupted reads are retried. Errors are OS error texts.
  Result<std::size_t> read_some(char* buffer, std::size_t size) const;
  // Waits at most `timeout` for something to read (or the end of the
  // stream): true when a read would not block, false on the time-out.
  Result<bool> wait_readable(std::chrono::milliseconds timeout) const;
  // Writes all of `bytes`.
  Result<void> write_all(std::string_view bytes) const;

  // The length of the open file, and a move of its offset to `offset` bytes
  // from the start. Errors are OS error texts.
  Result<std::uint64_t> size() const;
  Result<void> seek(std::uint64_t offset) const;

 private:
  Fd fd_;
};

// Opens `path` for appending, creating it (mode 0644 less the umask) when it
// is missing. Errors are OS error texts.
Result<FileHandle> open_for_append(const std::filesystem::path& path);

// Opens `path` for reading. Errors are OS error texts.
Result<FileHandle> open_for_read(const std::filesystem::path& path);

// Creates `path` for writing (mode 0644 less the umask), failing when
// anything exists at that path, a dangling link included: the creator is the
// one that gets the file. Errors are OS error texts.
Result<FileHandle> create_new_file(const std::filesystem::path& path);

}  // namespace tallowick::platform
