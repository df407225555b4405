// The decoders of the ZIP reader, one per compression method, each pulling
// the compressed bytes of one entry from the archive file in pieces.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/file_handle.h"

namespace tallowick::zip {

// Decoders refuse data that would need more memory than this (zstd windows,
// LZMA and XZ dictionaries), so that a hostile archive cannot make the
// reader allocate much whatever its headers claim.
inline constexpr std::uint64_t kMaxDecoderWindow = 64ull << 20;

// The compressed bytes of one entry: `size` bytes at `offset` of the file.
class EntrySource {
 public:
  EntrySource(const platform::FileHandle& file, std::uint64_t offset, std::uint64_t size);
  // The next piece; empty once everything has been read.
  Result<std::string_view> next();
  bool at_end() const { return left_ == 0; }

 private:
  const platform::FileHandle* file_;
  std::uint64_t offset_;
  std::uint64_t left_;
  std::vector<char> buffer_;
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Decodes into `out`: some bytes, or 0 at the end of the data. Errors
  // describe damaged data ("damaged Deflate data: ...").
  virtual Result<std::size_t> decode(std::span<char> out) = 0;
};

bool is_supported_method(std::uint16_t method);

// A decoder for a supported method (none for others). `flags` are the
// entry's general purpose flags and `size` its recorded size, which LZMA
// needs to know where its data ends; the size also bounds LZMA's dictionary.
std::unique_ptr<Decoder> make_decoder(std::uint16_t method, std::uint16_t flags, EntrySource source,
                                      std::uint64_t size);

}  // namespace tallowick::zip
