#include "zip/zip_writer.h"

#include <zlib.h>

#include <vector>

#include "core/text.h"
#include "platform/atomic_file.h"
#include "platform/file_handle.h"

namespace tallowick {
namespace {

using namespace zip;

constexpr std::size_t kChunk = 256 * 1024;
constexpr std::size_t kFlushAt = 1024 * 1024;
constexpr std::uint32_t kRegularFileAttributes = 0100644u << 16;  // rw-r--r--
constexpr std::uint16_t kVersionDeflate = 20;
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint16_t kMadeByUnix = 3 << 8;

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

Result<void> check_name(std::string_view name) {
  if (name.empty()) return fail("zip entry name is empty");
  if (name.size() > 0xFFFF) return fail("zip entry name is longer than 65535 bytes");
  if (!is_valid_utf8(name)) return fail("zip entry name is not valid UTF-8");
  return ok();
}

struct DeflateStream {
  z_stream z{};
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;
  explicit DeflateStream(int level) {
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::bad_alloc();
  }
  ~DeflateStream() { deflateEnd(&z); }
};

// Whether the local header must make room for 64-bit sizes: the data cannot
// be patched into the fixed header afterwards if it does not fit.
bool needs_zip64_sizes(std::uint64_t size) {
  return size >= kZip64Marker32 || deflateBound(nullptr, static_cast<uLong>(size)) >= kZip64Marker32;
}

}  // namespace

struct ZipWriter::State {
  platform::AtomicFile file;
  ZipWriterOptions options;
  DeflateStream deflate;
  std::vector<ZipEntry> records;
  std::string buffer;         // bytes after `flushed` not yet written
  std::uint64_t flushed = 0;  // bytes already in the file
  std::string failure;        // the archive file's error; set, nothing more can be written
  bool finished = false;
  std::vector<char> input = std::vector<char>(kChunk);   // a piece of a source file
  std::vector<char> output = std::vector<char>(kChunk);  // Deflate's output

  State(platform::AtomicFile f, ZipWriterOptions o) : file(std::move(f)), options(o), deflate(o.deflate_level) {}

  std::uint64_t position() const { return flushed + buffer.size(); }

  Result<void> flush() {
    if (buffer.empty()) return ok();
    auto r = file.handle().write_all_at(buffer, flushed);
    if (!r) return broken(r.error());
    flushed += buffer.size();
    buffer.clear();
    return ok();
  }

  Result<void> maybe_flush() { return buffer.size() >= kFlushAt ? flush() : ok(); }

  Error broken(std::string text) {
    failure = std::move(text);
    return fail(failure);
  }

  Result<void> usable() const {
    if (!failure.empty()) return fail(failure);
    if (finished) return fail("the zip archive is already finished");
    return ok();
  }

  // Entry being written: where it starts and whether its local header holds
  // a ZIP64 field for the sizes.
  struct Open {
    ZipEntry record;
    bool zip64_sizes = false;
  };

  Open begin_entry(std::string_view name, std::uint64_t expected_size) {
    Open e;
    e.record.name = std::string(name);
    e.record.flags = is_ascii(name) ? 0 : kFlagUtf8;
    e.record.header_offset = position();
    e.record.method = kMethodDeflate;
    e.record.modified = options.modified;
    e.zip64_sizes = needs_zip64_sizes(expected_size);
    put32(buffer, kLocalHeaderSignature);
    put16(buffer, e.zip64_sizes ? kVersionZip64 : kVersionDeflate);
    put16(buffer, e.record.flags);
    put16(buffer, e.record.method);
    put16(buffer, e.record.modified.time);
    put16(buffer, e.record.modified.date);
    put32(buffer, 0);  // CRC-32, sizes: patched in end_entry
    put32(buffer, e.zip64_sizes ? kZip64Marker32 : 0);
    put32(buffer, e.zip64_sizes ? kZip64Marker32 : 0);
    put16(buffer, static_cast<std::uint16_t>(name.size()));
    put16(buffer, e.zip64_sizes ? 20 : 0);
    buffer += name;
    if (e.zip64_sizes) {
      put16(buffer, kZip64ExtraId);
      put16(buffer, 16);
      put64(buffer, 0);
      put64(buffer, 0);
    }
    deflateReset(&deflate.z);
    return e;
  }

  // Compresses `bytes` into the entry; with `last`, ends the Deflate stream.
  Result<void> compress(Open& e, std::string_view bytes, bool last) {
    e.record.crc32 = crc32_update(e.record.crc32, bytes);
    e.record.size += bytes.size();
    do {
      const std::size_t piece = bytes.size() < kChunk ? bytes.size() : kChunk;
      deflate.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
      deflate.z.avail_in = static_cast<uInt>(piece);
      bytes.remove_prefix(piece);
      const int flush_mode = last && bytes.empty() ? Z_FINISH : Z_NO_FLUSH;
      int rc = Z_OK;
      do {
        deflate.z.next_out = reinterpret_cast<Bytef*>(output.data());
        deflate.z.avail_out = static_cast<uInt>(output.size());
        rc = ::deflate(&deflate.z, flush_mode);
        if (rc == Z_STREAM_ERROR) return broken("deflate failed");
        const std::size_t produced = output.size() - deflate.z.avail_out;
        buffer.append(output.data(), produced);
        e.record.compressed_size += produced;
      } while (deflate.z.avail_out == 0 || (flush_mode == Z_FINISH && rc != Z_STREAM_END));
      if (auto r = maybe_flush(); !r) return r;
    } while (!bytes.empty());
    return ok();
  }

  // Fills in the local header's CRC-32 and sizes and records the entry.
  // False when the sizes outgrew a header without room for them.
  Result<bool> end_entry(Open& e) {
    const ZipEntry& r = e.record;
    if (!e.zip64_sizes && (r.size >= kZip64Marker32 || r.compressed_size >= kZip64Marker32)) return false;
    if (auto f = flush(); !f) return fail(f.error());
    std::string fields;
    put32(fields, r.crc32);
    put32(fields, e.zip64_sizes ? kZip64Marker32 : static_cast<std::uint32_t>(r.compressed_size));
    put32(fields, e.zip64_sizes ? kZip64Marker32 : static_cast<std::uint32_t>(r.size));
    if (auto w = file.handle().write_all_at(fields, r.header_offset + 14); !w) return broken(w.error());
    if (e.zip64_sizes) {
      std::string sizes;
      put64(sizes, r.size);
      put64(sizes, r.compressed_size);
      if (auto w = file.handle().write_all_at(sizes, r.header_offset + kLocalHeaderSize + r.name.size() + 4); !w)
        return broken(w.error());
    }
    records.push_back(r);
    return true;
  }

  // Drops everything of the entry that starts at `offset`.
  Result<void> roll_back(std::uint64_t offset) {
    if (offset >= flushed) {
      buffer.resize(offset - flushed);
      return ok();
    }
    buffer.clear();
    if (auto cut = file.handle().truncate(offset); !cut) return broken(cut.error());
    flushed = offset;
    return ok();
  }

  void write_central_directory() {
    const std::uint64_t start = position();
    for (const ZipEntry& r : records) {
      std::string extra;
      if (r.size >= kZip64Marker32) put64(extra, r.size);
      if (r.compressed_size >= kZip64Marker32) put64(extra, r.compressed_size);
      if (r.header_offset >= kZip64Marker32) put64(extra, r.header_offset);
      const std::uint16_t version = extra.empty() ? kVersionDeflate : kVersionZip64;
      put32(buffer, kCentralHeaderSignature);
      put16(buffer, kMadeByUnix | version);
      put16(buffer, version);
      put16(buffer, r.flags);
      put16(buffer, r.method);
      put16(buffer, r.modified.time);
      put16(buffer, r.modified.date);
      put32(buffer, r.crc32);
      put32(buffer, r.compressed_size >= kZip64Marker32 ? kZip64Marker32 : static_cast<std::uint32_t>(r.compressed_size));
      put32(buffer, r.size >= kZip64Marker32 ? kZip64Marker32 : static_cast<std::uint32_t>(r.size));
      put16(buffer, static_cast<std::uint16_t>(r.name.size()));
      put16(buffer, static_cast<std::uint16_t>(extra.empty() ? 0 : extra.size() + 4));
      put16(buffer, 0);  // comment
      put16(buffer, 0);  // disk
      put16(buffer, 0);  // internal attributes
      put32(buffer, kRegularFileAttributes);
      put32(buffer, r.header_offset >= kZip64Marker32 ? kZip64Marker32 : static_cast<std::uint32_t>(r.header_offset));
      buffer += r.name;
      if (!extra.empty()) {
        put16(buffer, kZip64ExtraId);
        put16(buffer, static_cast<std::uint16_t>(extra.size()));
        buffer += extra;
      }
    }
    const std::uint64_t end = position();
    const std::uint64_t size = end - start;
    const std::uint64_t count = records.size();
    const bool zip64 = count >= kZip64Marker16 || size >= kZip64Marker32 || start >= kZip64Marker32;
    if (zip64) {
      put32(buffer, kZip64EndSignature);
      put64(buffer, kZip64EndSize - 12);
      put16(buffer, kMadeByUnix | kVersionZip64);
      put16(buffer, kVersionZip64);
      put32(buffer, 0);  // this disk
      put32(buffer, 0);  // disk of the central directory
      put64(buffer, count);
      put64(buffer, count);
      put64(buffer, size);
      put64(buffer, start);
      put32(buffer, kZip64LocatorSignature);
      put32(buffer, 0);
      put64(buffer, end);
      put32(buffer, 1);  // disks
    }
    put32(buffer, kEndSignature);
    put16(buffer, 0);
    put16(buffer, 0);
    put16(buffer, count >= kZip64Marker16 ? kZip64Marker16 : static_cast<std::uint16_t>(count));
    put16(buffer, count >= kZip64Marker16 ? kZip64Marker16 : static_cast<std::uint16_t>(count));
    put32(buffer, size >= kZip64Marker32 ? kZip64Marker32 : static_cast<std::uint32_t>(size));
    put32(buffer, start >= kZip64Marker32 ? kZip64Marker32 : static_cast<std::uint32_t>(start));
    put16(buffer, 0);  // comment
  }
};

ZipWriter::ZipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::create(const std::filesystem::path& path, ZipWriterOptions options) {
  auto file = platform::AtomicFile::create(path, 0600);
  if (!file) return fail(file.error());
  // Archives may hold secrets (.env): only the user may read them, even when
  // an older archive of the same name had wider permissions.
  if (auto r = file->handle().set_mode(0600); !r) return fail(r.error());
  return ZipWriter(std::make_unique<State>(std::move(*file), options));
}

Result<void> ZipWriter::add_bytes(std::string_view name, std::string_view bytes) {
  State& s = *state_;
  if (auto r = s.usable(); !r) return r;
  if (auto r = check_name(name); !r) return r;
  State::Open e = s.begin_entry(name, bytes.size());
  if (auto r = s.compress(e, bytes, true); !r) return r;
  auto ended = s.end_entry(e);
  if (!ended) return fail(ended.error());
  return ok();
}

Result<FileEntryOutcome> ZipWriter::add_file(std::string_view name, const std::filesystem::path& source) {
  State& s = *state_;
  if (auto r = s.usable(); !r) return fail(r.error());
  if (auto r = check_name(name); !r) return fail(r.error());

  auto in = platform::open_for_reading(source);
  if (!in) return FileEntryOutcome{false, std::move(in).error()};
  auto size = in->size();
  if (!size) return FileEntryOutcome{false, std::move(size).error()};

  State::Open e = s.begin_entry(name, *size);
  auto drop = [&](std::string why) -> Result<FileEntryOutcome> {
    if (auto r = s.roll_back(e.record.header_offset); !r) return fail(r.error());
    return FileEntryOutcome{false, std::move(why)};
  };
  Result<void> compressed = ok();
  auto read = in->read_each(s.input, [&](std::string_view piece) {
    compressed = s.compress(e, piece, false);
    return compressed.has_value();
  });
  if (!compressed) return fail(std::move(compressed).error());
  if (!read) return drop(std::move(read).error());
  if (auto r = s.compress(e, {}, true); !r) return fail(r.error());
  auto ended = s.end_entry(e);
  if (!ended) return fail(ended.error());
  if (!*ended) return drop("the file grew past 4 GiB while it was read");
  return FileEntryOutcome{true, {}};
}

Result<void> ZipWriter::finish() {
  State& s = *state_;
  if (auto r = s.usable(); !r) return r;
  s.write_central_directory();
  if (auto r = s.flush(); !r) return r;
  s.finished = true;
  if (auto r = s.file.commit(); !r) return s.broken(r.error());
  return ok();
}

}  // namespace tallowick
