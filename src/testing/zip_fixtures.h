// ZIP archives for tests, assembled field by field: what the program's own
// writer never makes (other methods, wrong CRC-32s, hostile names, lying
// sizes, encryption flags), and archives made by 7z.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tallowick {
class ZipReader;
}

namespace tallowick::testing {

struct RawZipEntry {
  std::string name;            // the name's bytes as stored
  std::string data;            // the entry's data as stored (compressed)
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;      // the recorded uncompressed size
  std::string central_extra;   // extra fields of the central header
};

// An entry holding `content` compressed with `method`: stored (0), Deflate
// (8), bzip2 (12), LZMA (14, with an end marker but without the flag that
// announces it), Zstandard (93) or XZ (95); CRC-32 and size filled in.
RawZipEntry raw_zip_entry(std::string name, std::string_view content, std::uint16_t method);

// `size` zero bytes in Deflate, made piece by piece (never whole in memory):
// a zip bomb, a gigabyte in about a megabyte.
RawZipEntry deflated_zeros_entry(std::string name, std::uint64_t size);

// The archive of these entries, in this order, with a central directory.
std::string build_zip(const std::vector<RawZipEntry>& entries);

// `size` bytes that exercise a compressor: text, runs of zeros, random
// bytes, and a random block repeated at distances beyond 32 KiB. The same
// seed gives the same bytes.
std::string mixed_content(std::size_t size, unsigned seed);

// The whole content of entry `index` as the reader gives it, or its error
// in angle brackets.
std::string entry_content(const ZipReader& reader, std::size_t index);

// Reads entry `index` to its end, keeping nothing: how many bytes it gave,
// or its error. For entries too large to hold.
Result<std::uint64_t> drain_entry(const ZipReader& reader, std::size_t index);

// Makes `archive` with 7z (p7zip) from `files` (relative to `dir`, stored
// under their file names) with the 7z method name `method` ("Deflate64",
// "BZip2", "LZMA", "PPMd", ...) and any further 7z switches. Throws when 7z
// fails.
void make_7z_zip(const std::filesystem::path& archive, const std::filesystem::path& dir,
                 const std::vector<std::string>& files, const std::string& method,
                 const std::vector<std::string>& switches = {});

}  // namespace tallowick::testing
