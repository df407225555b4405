/*
 * Helpers shared by the ZIP reader and writer: converting Unix time to the DOS date and time
 * fields, naming compression methods for messages, choosing a default thread count and continuing
 * a zlib CRC-32 over views of any length.
 */
#include "zip/zip_format.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace tallowick {

DosTime dos_time_from_unix(std::int64_t unix_seconds) {
  using namespace std::chrono;
  const sys_seconds t{seconds{unix_seconds}};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const int y = static_cast<int>(ymd.year());
  // Seven bits of year from 1980 reach 2107; anything outside that range, including negative Unix
  // times before 1980, gives the default DosTime of 1980-01-01 00:00:00.
  if (y < 1980 || y > 2107) return DosTime{};
  const hh_mm_ss hms{t - day};
  DosTime dos;
  dos.date = static_cast<std::uint16_t>(((y - 1980) << 9) | (static_cast<unsigned>(ymd.month()) << 5) |
                                        static_cast<unsigned>(ymd.day()));
  // For example 13:45:59 packs as (13 << 11) | (45 << 5) | (59 / 2) = 26624 + 1440 + 29 = 28093.
  dos.time = static_cast<std::uint16_t>((hms.hours().count() << 11) | (hms.minutes().count() << 5) |
                                        (hms.seconds().count() / 2));
  return dos;
}

bool ZipEntry::is_folder() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

namespace zip {

std::string method_name(std::uint16_t method) {
  switch (method) {
    case 0: return "stored";
    case 1: return "Shrink";
    case 2: case 3: case 4: case 5: return "Reduce";
    case 6: return "Implode";
    case 8: return "Deflate";
    case 9: return "Deflate64";
    case 10: return "PKWARE DCL Implode";
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 16: return "IBM z/OS CMPSC";
    case 18: return "IBM TERSE";
    case 19: return "IBM LZ77 z";
    case 20: case 93: return "Zstandard";
    case 94: return "MP3";
    case 95: return "XZ";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case 98: return "PPMd";
    case 99: return "AES encryption";
    default: return "";
  }
}

// hardware_concurrency may report 0 when unknown, which the clamp raises to 1.
unsigned default_zip_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

std::uint32_t crc32_update(std::uint32_t crc, std::string_view bytes) {
  // zlib takes lengths as uInt; feed large views in pieces.
  while (!bytes.empty()) {
    // Pieces of at most 1 GiB always fit the 32-bit uInt that zlib's crc32 takes.
    const std::size_t n = bytes.size() < (1u << 30) ? bytes.size() : (1u << 30);
    crc = static_cast<std::uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n)));
    bytes.remove_prefix(n);
  }
  return crc;
}

}  // namespace zip
}  // namespace tallowick
