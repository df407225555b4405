// Reading ZIP archives: the central directory (ZIP64 included), then one
// entry at a time, streamed through its decoder with its size and CRC-32
// checked. Memory stays bounded whatever sizes the archive claims.
//
// Methods decoded: stored (0), Deflate (8), Deflate64 (9), bzip2 (12),
// LZMA (14), Zstandard (93) and XZ (95). Encrypted entries are refused.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/file_handle.h"
#include "zip/zip_format.h"

namespace tallowick {

namespace zip {
class Decoder;
}

// The content of one entry, read in pieces. Borrows the ZipReader it came
// from, which must outlive it.
class ZipEntryReader {
 public:
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
  ~ZipEntryReader();

  const ZipEntry& entry() const { return *entry_; }

  // Fills `out` with the next bytes of the content and answers how many; 0
  // at the end, once the content matched the recorded size and CRC-32. Errors
  // (damaged data, a size or CRC-32 mismatch) name the entry; content beyond
  // the recorded size is refused as soon as it appears.
  Result<std::size_t> read(std::span<char> out);

 private:
  friend class ZipReader;
  ZipEntryReader(const ZipEntry& entry, std::unique_ptr<zip::Decoder> decoder);

  const ZipEntry* entry_;
  std::unique_ptr<zip::Decoder> decoder_;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  bool done_ = false;
};

class ZipReader {
 public:
  // Reads the central directory of the archive open in `file`. Errors say
  // what is wrong with the archive: not a ZIP file, truncated, corrupt, split
  // into parts.
  static Result<ZipReader> read(platform::FileHandle file);

  const std::vector<ZipEntry>& entries() const { return entries_; }

  // Opens entry `index` for reading. Errors name the entry: encrypted, a
  // method that is not decoded (named), a damaged local header, or data that
  // runs into the next entry or the central directory.
  Result<ZipEntryReader> open_entry(std::size_t index) const;

 private:
  ZipReader(platform::FileHandle file, std::vector<ZipEntry> entries, std::vector<std::uint64_t> data_limits);

  platform::FileHandle file_;
  std::vector<ZipEntry> entries_;
  // Per entry: where the next entry's local header or the central directory
  // starts; the entry's data must end there.
  std::vector<std::uint64_t> data_limits_;
};

// Streams the entry into a file that replaces the entry `name` of the open
// `folder` (a link there as a link, never what it leads to) only after the
// whole content passed its size and CRC-32 checks: on any error the target
// is untouched and no temporary file remains. The folder is written to
// wherever its path leads meanwhile. Mode rules as AtomicFile's.
Result<void> extract_to_file(ZipEntryReader& entry, const platform::FileHandle& folder, const std::string& name,
                             unsigned mode = 0644);

}  // namespace tallowick
