/*
 * Builds ZIP archives for tests byte by byte, so that tests control every field. raw_zip_entry
 * compresses content with one of six methods and records its CRC and size. deflated_zeros_entry
 * streams a deflated run of zeros of any length, and build_zip lays given entries out as local
 * headers, a central directory and an end record. mixed_content makes repeatable data of several
 * kinds to compress. entry_content and drain_entry read an entry back through ZipReader, and
 * make_7z_zip has the 7z tool build archives instead.
 */
#include "testing/zip_fixtures.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <random>
#include <stdexcept>

#include "testing/fixtures.h"
#include "zip/zip_format.h"
#include "zip/zip_reader.h"

namespace tallowick::testing {
namespace {

using namespace zip;

std::string deflate_raw(std::string_view in) {
  z_stream z{};
  // A negative window size gives raw deflate with no zlib header or trailer, which is the form ZIP
  // stores.
  if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // A single Z_FINISH call is enough because the output buffer holds deflateBound bytes.
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

std::string bzip2(std::string_view in) {
  // Input plus 1% plus 600 bytes covers bzip2's worst-case growth. The arguments after the input
  // length are block size 9, no verbosity and the default work factor.
  std::string out(in.size() + in.size() / 100 + 600, '\0');
  auto len = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(in.data()), static_cast<unsigned>(in.size()), 9, 0,
                               0) != BZ_OK)
    throw std::runtime_error("bzip2");
  out.resize(len);
  return out;
}

std::string zstd(std::string_view in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd");
  out.resize(n);
  return out;
}

std::string xz(std::string_view in) {
  std::string out(lzma_stream_buffer_bound(in.size()), '\0');
  std::size_t pos = 0;
  // Preset 6 writes a whole .xz stream, container and CRC64 check included, as the xz method
  // stores it.
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(in.data()),
                              in.size(), reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK)
    throw std::runtime_error("xz");
  out.resize(pos);
  return out;
}

// ZIP's LZMA: version 9.20 of the LZMA SDK, the size of the properties, the
// properties, the raw LZMA1 stream.
std::string zip_lzma(std::string_view in) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::uint8_t props[5];
  if (lzma_properties_encode(filters, props) != LZMA_OK) throw std::runtime_error("lzma properties");
  // The output buffer is a fixed guess of 1.5 times the input plus 1024 bytes. Output that needs
  // more makes the encode fail, and this throws.
  std::string raw(in.size() + in.size() / 2 + 1024, '\0');
  std::size_t pos = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(in.data()), in.size(),
                             reinterpret_cast<std::uint8_t*>(raw.data()), &pos, raw.size()) != LZMA_OK)
    throw std::runtime_error("lzma");
  raw.resize(pos);
  // These four bytes are the prefix described above: the version 9.20, then the properties' size
  // of 5 as two little-endian bytes.
  std::string out = {9, 20, 5, 0};
  out.append(reinterpret_cast<const char*>(props), sizeof props);
  return out + raw;
}

// The fields that local and central headers share, from the version needed
// to the name's length; the time is 1980-01-01 00:00.
void put_shared_fields(std::string& out, const RawZipEntry& e) {
  put16(out, 20);
  put16(out, e.flags);
  put16(out, e.method);
  put16(out, 0);
  put16(out, 0x21);
  put32(out, e.crc);
  // The compressed size is the stored data's length and the uncompressed size is e.size. Both are
  // written as 32-bit fields, with no ZIP64 records.
  put32(out, static_cast<std::uint32_t>(e.data.size()));
  put32(out, static_cast<std::uint32_t>(e.size));
  put16(out, static_cast<std::uint16_t>(e.name.size()));
}

}  // namespace

RawZipEntry raw_zip_entry(std::string name, std::string_view content, std::uint16_t method) {
  RawZipEntry e;
  e.name = std::move(name);
  e.method = method;
  // The CRC and size describe the content before compression, so they hold for any method.
  e.crc = crc32_update(0, content);
  e.size = content.size();
  switch (method) {
    case kMethodStored: e.data = std::string(content); break;
    case kMethodDeflate: e.data = deflate_raw(content); break;
    case kMethodBzip2: e.data = bzip2(content); break;
    case kMethodLzma: e.data = zip_lzma(content); break;
    case kMethodZstd: e.data = zstd(content); break;
    case kMethodXz: e.data = xz(content); break;
    default: throw std::runtime_error("raw_zip_entry: no compressor for method " + std::to_string(method));
  }
  return e;
}

RawZipEntry deflated_zeros_entry(std::string name, std::uint64_t size) {
  RawZipEntry entry{std::move(name), "", kMethodDeflate, 0, 0, size, ""};
  // Zeros are fed in 1 MiB pieces, so any size can be made without holding it in memory. A size of
  // 2.5 MiB, for example, gives pieces of 1, 1 and 0.5 MiB, and the last one is sent with
  // Z_FINISH.
  const std::string zeros(1 << 20, '\0');
  std::vector<char> out(1 << 20);
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::uint64_t done = 0;
  // The loop body runs at least once, so a size of 0 still sends one empty Z_FINISH and produces a
  // valid empty deflate stream.
  do {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), size - done));
    entry.crc = crc32_update(entry.crc, std::string_view(zeros.data(), piece));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(piece);
    done += piece;
    const int flush = done == size ? Z_FINISH : Z_NO_FLUSH;
    // deflate is called again for as long as it fills the whole output buffer, since a full buffer
    // may mean there is more output waiting.
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      entry.data.append(out.data(), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  } while (done < size);
  deflateEnd(&z);
  return entry;
}

std::string build_zip(const std::vector<RawZipEntry>& entries) {
  std::string out;
  std::vector<std::uint64_t> offsets;
  for (const RawZipEntry& e : entries) {
    // Records where each local header starts, so its central header can point back to it.
    offsets.push_back(out.size());
    put32(out, kLocalHeaderSignature);
    put_shared_fields(out, e);
    // The local header has no extra field. Only the central header carries e.central_extra.
    put16(out, 0);
    out += e.name;
    out += e.data;
  }
  const std::uint64_t start = out.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RawZipEntry& e = entries[i];
    put32(out, kCentralHeaderSignature);
    put16(out, 0x0314);
    put_shared_fields(out, e);
    put16(out, static_cast<std::uint16_t>(e.central_extra.size()));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, 0100644u << 16);
    put32(out, static_cast<std::uint32_t>(offsets[i]));
    out += e.name;
    out += e.central_extra;
  }
  const std::uint64_t size = out.size() - start;
  // The end record: disk numbers 0, the entry count for this disk and in total, the directory's
  // size and start offset, and no comment.
  put32(out, kEndSignature);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(size));
  put32(out, static_cast<std::uint32_t>(start));
  put16(out, 0);
  return out;
}

// The same size and seed always give the same bytes. The text, zero-run, random and repeat parts
// follow each other in turn until `size` is reached, and the last part is cut short.
std::string mixed_content(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  auto random_bytes = [&](std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(random() & 0xFF);
    return s;
  };
  const std::string far_block = random_bytes(40 * 1024);
  std::string out;
  for (unsigned part = 0; out.size() < size; ++part) {
    switch (part % 4) {
      case 0:
        for (int i = 0; i < 300; ++i)
          out += "line " + std::to_string(random() % 1000) + ": the quick brown fox, 你好, données\n";
        break;
      // Runs of 70000 to 74999 zero bytes.
      case 1: out.append(70000 + random() % 5000, '\0'); break;
      case 2: out += random_bytes(20000); break;
      // The second copy of far_block starts 40*1024 + 1000 = 41960 bytes after the first, beyond
      // deflate's 32 KiB window. Every repeat part uses the same block, so it also recurs across
      // parts.
      case 3: out += far_block + random_bytes(1000) + far_block; break;
    }
  }
  out.resize(size);
  return out;
}

// Errors are returned inside the text as "<error>", so a test can compare one string against
// either content or failure.
std::string entry_content(const ZipReader& reader, std::size_t index) {
  auto entry = reader.open_entry(index);
  if (!entry) return "<" + entry.error() + ">";
  std::string content;
  std::vector<char> buffer(65536);
  for (;;) {
    auto n = entry->read(buffer);
    if (!n) return "<" + n.error() + ">";
    if (*n == 0) return content;
    content.append(buffer.data(), *n);
  }
}

// Counts an entry's bytes without keeping them, reading in 256 KiB pieces, so very large entries
// can be read in full.
Result<std::uint64_t> drain_entry(const ZipReader& reader, std::size_t index) {
  auto entry = reader.open_entry(index);
  if (!entry) return fail(entry.error());
  std::vector<char> buffer(256 * 1024);
  std::uint64_t total = 0;
  for (;;) {
    auto n = entry->read(buffer);
    if (!n) return fail(n.error());
    if (*n == 0) return total;
    total += *n;
  }
}

void make_7z_zip(const std::filesystem::path& archive, const std::filesystem::path& dir,
                 const std::vector<std::string>& files, const std::string& method,
                 const std::vector<std::string>& switches) {
  // -bd turns off 7z's progress indicator and -y answers yes to every prompt. The extra `switches`
  // come after the archive name.
  std::vector<std::string> argv = {"7z", "a", "-tzip", "-mm=" + method, "-bd", "-y", archive.string()};
  argv.insert(argv.end(), switches.begin(), switches.end());
  // "--" ends the switches, so a file name that starts with '-' is still taken as a file.
  argv.push_back("--");
  for (const std::string& f : files) argv.push_back((dir / f).string());
  const ToolRun run = run_tool(argv);
  // A failure throws with the tool's standard output and error attached.
  if (run.exit_code != 0) throw std::runtime_error("7z failed: " + run.out + run.err);
}

}  // namespace tallowick::testing
