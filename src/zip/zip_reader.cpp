/*
 * Opens a ZIP archive by finding its end record, following a ZIP64 locator to the ZIP64 record
 * when one precedes it, and then parsing the central directory piece by piece into ZipEntry
 * values, with names turned into UTF-8 and ZIP64 sizes and offsets applied. Every offset is moved
 * by the number of bytes found in front of the archive, and each entry is given a data limit: the
 * next local header in file order, or the start of the directory for the last one. open_entry
 * checks encryption, the method, the local header and that the data fits its limit before building
 * a decoder. ZipEntryReader::read then counts decoded bytes and their CRC-32 and checks both
 * against the directory once the decoder is done.
 */
#include "zip/zip_reader.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <optional>

#include "core/text.h"
#include "platform/atomic_file.h"
#include "zip/zip_decoders.h"

namespace tallowick {
namespace {

using namespace zip;

// The end record's comment length is a 16-bit field, so the record always lies within the last 22
// + 65535 bytes of the file.
constexpr std::size_t kMaxComment = 0xFFFF;

std::string in_quotes(const std::string& name) { return "\"" + name + "\""; }

// Encodes one 16-bit code unit as one to three UTF-8 bytes; for example 0xE9 becomes 0xC3 0xA9.
void append_utf8(std::string& out, char16_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string from_cp437(std::string_view bytes) {
  static constexpr std::array<char16_t, 128> kHigh = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
      0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
      0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
      0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
      0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
      0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
      0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
      0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
      0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
      0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
  std::string out;
  // Bytes below 0x80 pass through unchanged as ASCII; each higher byte is looked up in kHigh at c
  // - 0x80.
  for (unsigned char c : bytes) append_utf8(out, c < 0x80 ? char16_t{c} : kHigh[c - 0x80]);
  return out;
}

// The data is a view into the header bytes it was parsed from, so it lives only as long as that
// buffer.
struct Extra {
  std::uint16_t id;
  std::string_view data;
};

// The extra fields of a header; a malformed tail is ignored, as other
// readers do.
std::vector<Extra> extra_fields(std::string_view extra) {
  std::vector<Extra> fields;
  while (extra.size() >= 4) {
    const auto* p = reinterpret_cast<const unsigned char*>(extra.data());
    const std::uint16_t id = get16(p);
    const std::uint16_t size = get16(p + 2);
    // A field that claims more bytes than remain ends the scan: with 9 bytes left and a declared
    // size of 8, 8 > 5 and no field is taken.
    if (size > extra.size() - 4) break;
    fields.push_back({id, extra.substr(4, size)});
    extra.remove_prefix(4 + std::size_t{size});
  }
  return fields;
}

std::string entry_name(std::string_view raw, std::uint16_t flags, const std::vector<Extra>& extras) {
  // A name flagged as UTF-8 is taken as it is given through lossy_utf8, without looking at the
  // extra fields.
  if (flags & kFlagUtf8) return lossy_utf8(raw);
  for (const Extra& e : extras) {
    // Version 1, then the CRC-32 of the header's name, then the UTF-8 name.
    if (e.id != kUnicodePathExtraId || e.data.size() < 5 || e.data[0] != 1) continue;
    const auto crc = get32(reinterpret_cast<const unsigned char*>(e.data.data()) + 1);
    // The Unicode path is used only when its CRC matches the header's raw name, so a field that no
    // longer belongs to that name is passed over.
    if (crc == crc32_update(0, raw)) return lossy_utf8(e.data.substr(5));
  }
  if (is_valid_utf8(raw)) return std::string(raw);
  return from_cp437(raw);
}

// Replaces the 32-bit fields that hold the ZIP64 marker by the values of the
// ZIP64 extra field, which lists only those, in this order.
Result<void> apply_zip64(ZipEntry& e, const std::vector<Extra>& extras, bool offset_marked) {
  const bool size_marked = e.size == kZip64Marker32;
  const bool compressed_marked = e.compressed_size == kZip64Marker32;
  if (!size_marked && !compressed_marked && !offset_marked) return ok();
  for (const Extra& x : extras) {
    if (x.id != kZip64ExtraId) continue;
    // A copy of the view, consumed 8 bytes at a time by next in the fixed order size, compressed
    // size, offset.
    std::string_view data = x.data;
    auto next = [&](std::uint64_t& field) {
      if (data.size() < 8) return false;
      field = get64(reinterpret_cast<const unsigned char*>(data.data()));
      data.remove_prefix(8);
      return true;
    };
    // Only marked fields take a value: with just the compressed size marked, the first 8 bytes go
    // to compressed_size. The first ZIP64 field found decides the result.
    if ((size_marked && !next(e.size)) || (compressed_marked && !next(e.compressed_size)) ||
        (offset_marked && !next(e.header_offset)))
      return fail("corrupt ZIP64 field in entry " + in_quotes(e.name));
    return ok();
  }
  return ok();
}

struct EndRecord {
  std::uint64_t entries = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
  std::uint64_t directory_end = 0;  // where the central directory ends in the file
};

// A read error is passed through, and a short read, meaning the file ended first, becomes a
// truncation error.
Result<std::string> read_exactly(const platform::FileHandle& file, std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  auto n = file.read_at(bytes, offset);
  if (!n) return fail(n.error());
  if (*n != size) return fail("truncated archive: the file ends early");
  return bytes;
}

// The central directory, read in pieces as its headers are parsed: memory
// follows the headers found rather than the size the end record claims,
// which a sparse file can make gigabytes of zeros that cost no disk.
class DirectoryReader {
 public:
  // Keeps a reference to the file handle, which therefore has to outlive the reader.
  DirectoryReader(const platform::FileHandle& file, std::uint64_t start, std::uint64_t size)
      : file_(file), start_(start), size_(size) {}

  std::uint64_t left() const { return size_ - position_; }

  // The next `n` bytes (at most left()), valid until the next call.
  Result<std::string_view> peek(std::size_t n) {
    // Refills only when the requested bytes reach past the buffered window. For example, after a 1
    // MiB window from 0, peeking 46 bytes at 1048570 needs up to 1048616 > 1048576, so a new
    // window starts at 1048570.
    if (position_ + n > window_start_ + window_.size()) {
      constexpr std::size_t kPiece = 1 << 20;
      window_start_ = position_;
      // Reads at least 1 MiB, or n if larger, but never past the end of the directory.
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left(), std::max(n, kPiece)));
      auto bytes = read_exactly(file_, start_ + position_, size);
      if (!bytes) return fail(bytes.error());
      window_ = std::move(*bytes);
    }
    // The view points into window_ and is invalidated by the next peek that refills it.
    return std::string_view(window_).substr(static_cast<std::size_t>(position_ - window_start_), n);
  }

  // Reads nothing; the next peek fetches what it needs.
  void skip(std::size_t n) { position_ += n; }

 private:
  const platform::FileHandle& file_;
  std::uint64_t start_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
  std::uint64_t window_start_ = 0;
  std::string window_;  // the directory's bytes from window_start_ on
};

Result<EndRecord> read_end_record(const platform::FileHandle& file, std::uint64_t file_size) {
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndSize + kMaxComment));
  auto tail = read_exactly(file, file_size - tail_size, tail_size);
  if (!tail) return fail(tail.error());
  const auto* t = reinterpret_cast<const unsigned char*>(tail->data());

  // The last end record whose comment fits in the file.
  std::optional<std::size_t> found;
  // Scans backwards from the last place a 22-byte record can start; a tail shorter than 22 bytes
  // leaves the loop without a match.
  for (std::size_t i = tail_size >= kEndSize ? tail_size - kEndSize + 1 : 0; i-- > 0;) {
    if (get32(t + i) == kEndSignature && i + kEndSize + get16(t + i + 20) <= tail_size) {
      found = i;
      break;
    }
  }
  if (!found) return fail("not a zip archive (no end of central directory record; is the file truncated?)");
  const unsigned char* end = t + *found;
  // The end record's absolute position, from which the directory's real start is derived later.
  const std::uint64_t end_pos = file_size - tail_size + *found;
  EndRecord r;
  // Fields of the end record: disk numbers at 4 and 6, total entries at 10, directory size at 12
  // and its offset at 16.
  std::uint32_t disk = get16(end + 4);
  std::uint32_t directory_disk = get16(end + 6);
  r.entries = get16(end + 10);
  r.directory_size = get32(end + 12);
  r.directory_offset = get32(end + 16);
  r.directory_end = end_pos;

  // The ZIP64 locator, when present, is the 20 bytes right in front of the end record.
  if (end_pos >= kZip64LocatorSize) {
    auto locator = read_exactly(file, end_pos - kZip64LocatorSize, kZip64LocatorSize);
    if (!locator) return fail(locator.error());
    const auto* l = reinterpret_cast<const unsigned char*>(locator->data());
    if (get32(l) == kZip64LocatorSignature) {
      // The locator's total disk count at offset 16; 0 or 1 both mean a single file.
      if (get32(l + 16) > 1) return fail("split zip archives (several parts) are not supported");
      // The record is where the locator says, or, in an archive with data
      // in front of it, right before the locator.
      const std::uint64_t expected = end_pos - kZip64LocatorSize - std::min<std::uint64_t>(end_pos - kZip64LocatorSize, kZip64EndSize);
      std::optional<std::string> record;
      // The locator's stated offset is tried first, then the position right before the locator.
      for (const std::uint64_t at : {get64(l + 8), expected}) {
        // A candidate must leave room for a whole 56-byte record before the locator.
        if (at > end_pos - kZip64LocatorSize || end_pos - kZip64LocatorSize - at < kZip64EndSize) continue;
        auto bytes = read_exactly(file, at, kZip64EndSize);
        if (!bytes) return fail(bytes.error());
        if (get32(reinterpret_cast<const unsigned char*>(bytes->data())) == kZip64EndSignature) {
          record = std::move(*bytes);
          // With ZIP64 the directory ends where this record begins, not at the end record.
          r.directory_end = at;
          break;
        }
      }
      if (!record) return fail("corrupt archive: the ZIP64 end of central directory record is missing");
      const auto* z = reinterpret_cast<const unsigned char*>(record->data());
      // The ZIP64 record's 32- and 64-bit fields replace all the narrower values read above.
      disk = get32(z + 16);
      directory_disk = get32(z + 20);
      r.entries = get64(z + 32);
      r.directory_size = get64(z + 40);
      r.directory_offset = get64(z + 48);
    }
  }
  if (disk != 0 || directory_disk != 0) return fail("split zip archives (several parts) are not supported");
  return r;
}

}  // namespace

ZipReader::ZipReader(platform::FileHandle file, std::vector<ZipEntry> entries, std::vector<std::uint64_t> data_limits)
    : file_(std::move(file)), entries_(std::move(entries)), data_limits_(std::move(data_limits)) {}

Result<ZipReader> ZipReader::read(platform::FileHandle file) {
  auto size = file.size();
  if (!size) return fail("cannot read the archive's size");
  const std::uint64_t file_size = *size;
  auto end = read_end_record(file, file_size);
  if (!end) return fail(end.error());

  if (end->directory_size > end->directory_end)
    return fail("corrupt archive: the central directory is larger than the file");
  // For example, a directory ending at 1100 with size 100 starts at 1000; a recorded offset of 900
  // gives a shift of 100 bytes in front of the archive.
  const std::uint64_t directory_start = end->directory_end - end->directory_size;
  if (end->directory_offset > directory_start)
    return fail("truncated archive: the central directory lies beyond the end of the file");
  // Bytes in front of the archive (a self-extracting stub) shift every offset.
  const std::uint64_t shift = directory_start - end->directory_offset;

  DirectoryReader directory(file, directory_start, end->directory_size);
  std::vector<ZipEntry> entries;
  // The reservation is capped by how many 46-byte headers the directory can hold and by 65536, so
  // a false entry count cannot force a large allocation.
  entries.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>({end->entries, end->directory_size / kCentralHeaderSize, 1 << 16})));
  while (directory.left() > 0) {
    const std::string where = "entry " + std::to_string(entries.size() + 1);
    if (directory.left() < kCentralHeaderSize) return fail("corrupt central directory: bad header of " + where);
    // Only the fixed header is peeked first, to learn the three variable lengths; the whole record
    // is peeked below, which may refill the window, so h is not used after that.
    auto head = directory.peek(kCentralHeaderSize);
    if (!head) return fail(head.error());
    const auto* h = reinterpret_cast<const unsigned char*>(head->data());
    if (get32(h) != kCentralHeaderSignature) return fail("corrupt central directory: bad header of " + where);
    const std::size_t name_size = get16(h + 28);
    const std::size_t extra_size = get16(h + 30);
    const std::size_t comment_size = get16(h + 32);
    const std::size_t record_size = kCentralHeaderSize + name_size + extra_size + comment_size;
    if (directory.left() < record_size) return fail("corrupt central directory: " + where + " runs past its end");
    auto record = directory.peek(record_size);
    if (!record) return fail(record.error());
    const std::string_view rest = *record;
    const auto* p = reinterpret_cast<const unsigned char*>(rest.data());
    const std::string_view raw_name = rest.substr(kCentralHeaderSize, name_size);
    // The extras are views into the directory window and are used up before the next peek can
    // replace it.
    const auto extras = extra_fields(rest.substr(kCentralHeaderSize + name_size, extra_size));

    ZipEntry e;
    e.flags = get16(p + 8);
    e.method = get16(p + 10);
    e.modified.time = get16(p + 12);
    e.modified.date = get16(p + 14);
    e.crc32 = get32(p + 16);
    e.compressed_size = get32(p + 20);
    e.size = get32(p + 24);
    e.header_offset = get32(p + 42);
    e.name = entry_name(raw_name, e.flags, extras);
    // The offset counts as marked only when it holds the 32-bit marker itself.
    if (auto r = apply_zip64(e, extras, e.header_offset == kZip64Marker32); !r) return fail(r.error());
    // Compared before the shift, in the archive's own offsets: a local header must lie in front of
    // the directory.
    if (e.header_offset > directory_start - shift)
      return fail("corrupt central directory: " + where + " lies beyond the archive's data");
    e.header_offset += shift;
    entries.push_back(std::move(e));
    directory.skip(record_size);
  }

  // Each entry's data must end where the next local header (or the central
  // directory) begins. Two entries that share a local header would expand
  // the same data twice, the trick of overlapping zip bombs.
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return entries[a].header_offset < entries[b].header_offset; });
  // Entries start with the directory start as their limit, which stays only for the entry last in
  // file order.
  std::vector<std::uint64_t> limits(entries.size(), directory_start);
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    const ZipEntry& a = entries[order[i]];
    const ZipEntry& b = entries[order[i + 1]];
    if (a.header_offset == b.header_offset)
      return fail("corrupt central directory: entries " + in_quotes(a.name) + " and " + in_quotes(b.name) +
                  " share their data");
    // For example, offsets 0, 500 and 200 sort to 0, 200, 500, giving limits 200, 500 and the
    // directory start.
    limits[order[i]] = b.header_offset;
  }
  return ZipReader(std::move(file), std::move(entries), std::move(limits));
}

Result<ZipEntryReader> ZipReader::open_entry(std::size_t index) const {
  // at() rejects an index out of range by throwing.
  const ZipEntry& e = entries_.at(index);
  const std::string name = in_quotes(e.name);
  if ((e.flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0 || e.method == kMethodAes)
    return fail(name + " is encrypted");
  if (!is_supported_method(e.method)) {
    const std::string method = method_name(e.method);
    return fail(name + ": unsupported compression method " + std::to_string(e.method) +
                (method.empty() ? "" : " (" + method + ")"));
  }
  const std::uint64_t limit = data_limits_[index];
  // Limits are never below header_offset here, since each is a later offset or the directory
  // start, so the subtraction cannot wrap.
  if (limit - e.header_offset < kLocalHeaderSize) return fail(name + ": damaged local header");
  auto header = read_exactly(file_, e.header_offset, kLocalHeaderSize);
  if (!header) return fail(name + ": " + header.error());
  const auto* h = reinterpret_cast<const unsigned char*>(header->data());
  if (get32(h) != kLocalHeaderSignature) return fail(name + ": damaged local header");
  // The local name and extra lengths, at 26 and 28, can differ from the central header's, so the
  // data start is taken from the local header.
  const std::uint64_t data_start = e.header_offset + kLocalHeaderSize + get16(h + 26) + get16(h + 28);
  // Checked in two steps so that adding the compressed size cannot overflow.
  if (data_start > limit || limit - data_start < e.compressed_size)
    return fail(name + ": its data runs into the next entry or the central directory");
  auto decoder = make_decoder(e.method, e.flags, EntrySource(file_, data_start, e.compressed_size), e.size);
  // The reader keeps a pointer to the entry inside entries_, so the ZipReader has to outlive it.
  return ZipEntryReader(e, std::move(decoder));
}

ZipEntryReader::ZipEntryReader(const ZipEntry& entry, std::unique_ptr<zip::Decoder> decoder)
    : entry_(&entry), decoder_(std::move(decoder)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

Result<std::size_t> ZipEntryReader::read(std::span<char> out) {
  // After the end checks have run, every later call returns 0.
  if (done_ || out.empty()) return std::size_t{0};
  auto failure = [&](const std::string& what) { return fail(in_quotes(entry_->name) + what); };
  // One byte more than is left shows data beyond the recorded size at once.
  const std::uint64_t left = entry_->size - produced_;
  // For example, with a size of 10, none produced yet and a 4096-byte buffer, out is cut to 11
  // bytes; a decoder that fills all 11 then shows excess data.
  if (left < out.size()) out = out.first(static_cast<std::size_t>(left) + 1);
  auto n = decoder_->decode(out);
  if (!n) return failure(": " + n.error());
  if (*n > left) return failure(" holds more data than its recorded size");
  produced_ += *n;
  crc_ = crc32_update(crc_, std::string_view(out.data(), *n));
  // A nonzero count returns at once; only a zero count, meaning the decoder has finished, leads to
  // the size and CRC checks.
  if (*n > 0) return *n;
  done_ = true;
  if (produced_ != entry_->size) return failure(" holds less data than its recorded size");
  if (crc_ != entry_->crc32) return failure(" fails its CRC-32 check");
  return std::size_t{0};
}

Result<void> extract_to_file(ZipEntryReader& entry, const platform::FileHandle& folder, const std::string& name,
                             unsigned mode) {
  auto file = platform::AtomicFile::create_in(folder, name, mode);
  if (!file) return fail(file.error());
  constexpr std::size_t kBuffer = 256 * 1024;
  // The buffer is left uninitialized, as each read fills what it returns.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kBuffer);
  std::uint64_t offset = 0;
  for (;;) {
    auto n = entry.read(std::span<char>(buffer.get(), kBuffer));
    if (!n) return fail(n.error());
    if (*n == 0) break;
    // A failed read or write returns before commit, so the file is committed only after the entry
    // has passed its size and CRC checks.
    if (auto w = file->handle().write_all_at(std::string_view(buffer.get(), *n), offset); !w) return w;
    offset += *n;
  }
  return file->commit(platform::AtomicFile::Sync::quick);
}

}  // namespace tallowick
