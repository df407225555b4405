// An owned file descriptor and positioned reads and writes on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace tallowick::platform {

// Closes the descriptor when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now; answers close()'s result (0 when there was nothing to close).
  int close();

  // Reads up to `buffer.size()` bytes at `offset`; fewer only at the end of
  // the file. Interrupted reads are retried. Errors are OS error texts.
  Result<std::size_t> read_at(std::span<char> buffer, std::uint64_t offset) const;
  // Writes all of `bytes` at `offset`.
  Result<void> write_all_at(std::string_view bytes, std::uint64_t offset) const;
  // Writes all of `bytes` at the descriptor's own offset (a pipe, a file
  // opened for appending). Interrupted writes are retried.
  Result<void> write_all(std::string_view bytes) const;

 private:
  int fd_ = -1;
};

// Opens a file for reading; a folder is refused with the OS text of EISDIR.
// Errors are OS error texts.
Result<Fd> open_for_reading(const std::filesystem::path& path);

}  // namespace tallowick::platform
