// Pieces of the ZIP file format that the reader and the writer share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tallowick {

// An MS-DOS date and time as ZIP headers store them (two-second resolution).
struct DosTime {
  std::uint16_t date = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
  std::uint16_t time = 0;                        // 00:00:00
  bool operator==(const DosTime&) const = default;
};

// The UTC calendar time of `unix_seconds` in DOS form, seconds rounded down
// to even. Times before 1980 or after 2107, which DOS form cannot hold, give
// 1980-01-01 00:00:00.
DosTime dos_time_from_unix(std::int64_t unix_seconds);

// One entry of an archive as its central directory describes it.
struct ZipEntry {
  // UTF-8. The reader takes names without the UTF-8 flag from the Info-ZIP
  // Unicode path field when there is one, keeps them as they are when they
  // are valid UTF-8 (as Linux archivers write them), and reads them as code
  // page 437 otherwise.
  std::string name;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t header_offset = 0;  // of the local header, in the file
  DosTime modified;

  // A folder entry: the name ends with "/" or "\".
  bool is_folder() const;
};

namespace zip {

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kUnicodePathExtraId = 0x7075;

inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndSize = 22;
inline constexpr std::size_t kZip64EndSize = 56;
inline constexpr std::size_t kZip64LocatorSize = 20;

inline constexpr std::uint16_t kFlagEncrypted = 1 << 0;
inline constexpr std::uint16_t kFlagStrongEncryption = 1 << 6;
inline constexpr std::uint16_t kFlagUtf8 = 1 << 11;

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;
inline constexpr std::uint16_t kMethodDeflate64 = 9;
inline constexpr std::uint16_t kMethodBzip2 = 12;
inline constexpr std::uint16_t kMethodLzma = 14;
inline constexpr std::uint16_t kMethodZstd = 93;
inline constexpr std::uint16_t kMethodXz = 95;
inline constexpr std::uint16_t kMethodAes = 99;

// A 32-bit size or offset field of this value (16-bit for counts) means the
// real value is in the ZIP64 extra field or record.
inline constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFF;
inline constexpr std::uint16_t kZip64Marker16 = 0xFFFF;

// "Deflate64", "PPMd", ...: the method's name for messages; empty for a
// number without one.
std::string method_name(std::uint16_t method);

// Little-endian fields.
inline std::uint16_t get16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(get16(p)) | (static_cast<std::uint32_t>(get16(p + 2)) << 16);
}
inline std::uint64_t get64(const unsigned char* p) {
  return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}
inline void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}
inline void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFF));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

// Threads to compress or extract with when the caller leaves it open: one
// per core, at most 8.
unsigned default_zip_threads();

// CRC-32 as ZIP uses it, continued from `crc` (0 to start).
std::uint32_t crc32_update(std::uint32_t crc, std::string_view bytes);

}  // namespace zip
}  // namespace tallowick
