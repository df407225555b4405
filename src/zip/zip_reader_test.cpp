/*
 * Tests ZipReader against archives built in the test by the raw builder, by 7z and by Python, all
 * read back through read_zip. Each test either compares restored or drained content with what went
 * in, or compares the exact error text for one archive or entry. Some cases patch single bytes of
 * a built archive at fixed header offsets to damage one field. The memory tests reset the peak
 * resident counter just before reading, so the limit measures only the reader's work.
 */
#include "zip/zip_reader.h"

#include <zlib.h>

#include <fstream>

#include <gtest/gtest.h>

#include "testing/fixtures.h"
#include "testing/zip_fixtures.h"
#include "zip/zip_writer.h"

namespace tallowick {
namespace {

using testing::build_zip;
using testing::raw_zip_entry;
using testing::RawZipEntry;
using testing::TempDir;

// Cases that reuse one name overwrite the previous archive, so each reader sees only its own
// bytes.
std::filesystem::path write_zip(const TempDir& dir, const std::string& name, const std::string& bytes) {
  testing::write_text(dir / name, bytes);
  return dir / name;
}

// An error from opening the file is passed on unchanged; otherwise the handle moves into the
// reader.
Result<ZipReader> read_zip(const std::filesystem::path& path) {
  auto file = platform::open_for_reading(path);
  if (!file) return fail(file.error());
  return ZipReader::read(std::move(*file));
}

// Raw inflate of a whole buffer with zlib: true when zlib accepts the data.
bool zlib_inflates(const std::string& data) {
  z_stream z{};
  // Negative window bits select raw Deflate without a zlib header or trailer, as ZIP entries store
  // it.
  inflateInit2(&z, -MAX_WBITS);
  // Output is overwritten on every round and thrown away, since only the final return code
  // matters.
  std::vector<char> out(1 << 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  // The loop ends on Z_STREAM_END (true) or on any error; input that ends before the stream does
  // gives Z_BUF_ERROR, so truncated data also counts as refused.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&z, Z_NO_FLUSH);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

// One archive per method, restored through extract_to_file. Deflate64,
// bzip2 and LZMA archives come from 7z; the others from the raw builder.
TEST(ZipReader, RestoresEveryMethodByteExact) {
  TempDir dir;
  // 400 KiB is several times a 64 KiB window, so matches at long distances can occur.
  const std::string content = testing::mixed_content(400 * 1024, 7);
  testing::write_text(dir / "content.bin", content);
  struct Case {
    std::string label;
    std::uint16_t method;
    std::string seven_zip_method;  // empty: raw builder
  };
  const Case cases[] = {
      {"stored", 0, ""},          {"deflate", 8, ""},           {"deflate64-7z", 9, "Deflate64"},
      {"bzip2-7z", 12, "BZip2"},  {"bzip2", 12, ""},            {"lzma-7z", 14, "LZMA"},
      {"lzma", 14, ""},           {"zstd", 93, ""},             {"xz", 95, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto archive = dir / (c.label + ".zip");
    // content.bin is written once, and 7z archives it from the same folder, so every case has the
    // same single entry.
    if (c.seven_zip_method.empty()) {
      testing::write_text(archive, build_zip({raw_zip_entry("content.bin", content, c.method)}));
    } else {
      testing::make_7z_zip(archive, dir.path(), {"content.bin"}, c.seven_zip_method);
    }
    auto reader = read_zip(archive);
    ASSERT_TRUE(reader) << reader.error();
    ASSERT_EQ(reader->entries().size(), 1u);
    EXPECT_EQ(reader->entries()[0].method, c.method);
    auto entry = reader->open_entry(0);
    ASSERT_TRUE(entry) << entry.error();
    // The folder handle and the label together name this path, which is then read back for
    // comparison.
    const auto target = dir / "out" / c.label;
    std::filesystem::create_directories(target.parent_path());
    auto out = platform::open_folder(target.parent_path());
    ASSERT_TRUE(out) << out.error();
    ASSERT_TRUE(extract_to_file(*entry, *out, c.label));
    EXPECT_TRUE(testing::read_text(target) == content);

    if (c.method == 9) {
      // The fixture uses what Deflate lacks (zlib refuses it), so the test
      // covers the 64 KiB window and the long lengths.
      const std::string bytes = testing::read_text(archive);
      const ZipEntry& e = reader->entries()[0];
      // Data starts after the 30-byte fixed local header, the name and the extra field, whose
      // 16-bit little-endian lengths sit at bytes 26–27 and 28–29; a name length of 11 and an
      // extra length of 20 at header offset 0 give 61. The masks stop a signed char from
      // sign-extending.
      const std::size_t start = e.header_offset + 30 + (bytes[e.header_offset + 26] & 0xFF) +
                                ((bytes[e.header_offset + 27] & 0xFF) << 8) + (bytes[e.header_offset + 28] & 0xFF) +
                                ((bytes[e.header_offset + 29] & 0xFF) << 8);
      EXPECT_FALSE(zlib_inflates(bytes.substr(start, e.compressed_size)));
    }
  }
}

// A bad entry never replaces the file at its target, and the next entry
// reads on as usual.
TEST(ZipReader, BadContentFailsOnlyItsEntry) {
  TempDir dir;
  RawZipEntry bad_crc = raw_zip_entry("b", "second", 8);
  // Flipping the lowest bit is enough for a CRC-32 mismatch on otherwise intact data.
  bad_crc.crc ^= 1;
  RawZipEntry damaged = raw_zip_entry("c", std::string(5000, 'x'), 8);
  damaged.data[0] = static_cast<char>(0xFF);  // block type 3
  RawZipEntry longer = raw_zip_entry("d", std::string(5000, 'y'), 93);
  // 5000 bytes decode against a recorded 1000, so the reader must stop at byte 1000 rather than at
  // the end.
  longer.size = 1000;
  RawZipEntry shorter = raw_zip_entry("e", "short", 95);
  // Five bytes decode against a recorded 2 GiB, which is noticed only at the end of the stream.
  shorter.size = 1ull << 31;
  const auto archive = write_zip(dir, "a.zip", build_zip({raw_zip_entry("a", "first", 0), bad_crc, damaged, longer,
                                                          shorter, raw_zip_entry("f", "last", 12)}));
  std::filesystem::create_directories(dir / "out");
  // A preset "good" file at each failing target shows whether a failed extraction touched it.
  for (const char* name : {"b", "c", "d", "e"}) testing::write_text(dir / "out" / name, "good");

  auto out = platform::open_folder(dir / "out");
  ASSERT_TRUE(out) << out.error();
  auto reader = read_zip(archive);
  ASSERT_TRUE(reader) << reader.error();
  // Aligned with the archive's entry order; an empty string means that entry must extract.
  const std::string expected[] = {
      "",
      "\"b\" fails its CRC-32 check",
      "\"c\": damaged Deflate data: invalid block type",
      "\"d\" holds more data than its recorded size",
      "\"e\" holds less data than its recorded size",
      "",
  };
  for (std::size_t i = 0; i < reader->entries().size(); ++i) {
    const ZipEntry& e = reader->entries()[i];
    auto entry = reader->open_entry(i);
    ASSERT_TRUE(entry) << entry.error();
    auto r = extract_to_file(*entry, *out, e.name);
    if (expected[i].empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r) << e.name;
      EXPECT_EQ(r.error(), expected[i]);
      EXPECT_EQ(testing::read_text(dir / "out" / e.name), "good");
    }
  }
  EXPECT_EQ(testing::read_text(dir / "out" / "a"), "first");
  EXPECT_EQ(testing::read_text(dir / "out" / "f"), "last");
  // Exactly the six entry names must remain, with nothing else in the folder.
  EXPECT_EQ(testing::folder_names(dir / "out"), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}))
      << "no temporary file is left behind";
}

// Entries that cannot be opened at all: the error names the entry and why.
TEST(ZipReader, EntriesThatCannotBeOpened) {
  TempDir dir;
  std::string text;
  // Repetitive text, so 7z compresses it instead of storing it.
  for (int i = 0; i < 500; ++i) text += "line " + std::to_string(i) + " of some text for the archive\n";
  testing::write_text(dir / "x.txt", text);
  testing::make_7z_zip(dir / "ppmd.zip", dir.path(), {"x.txt"}, "PPMd");
  testing::make_7z_zip(dir / "crypt.zip", dir.path(), {"x.txt"}, "Deflate", {"-psecret"});

  RawZipEntry flagged = raw_zip_entry("flagged", "x", 0);
  // Bit 0 of the general purpose flags marks an entry as encrypted, and here no encryption header
  // follows.
  flagged.flags = 1;
  RawZipEntry unknown = raw_zip_entry("unknown", "x", 0);
  unknown.method = 77;
  std::string overlapping = build_zip({raw_zip_entry("oversized", "abc", 0), raw_zip_entry("next", "x", 0)});
  // Offset 20 of a central header is the compressed size. Setting it to 40 for 3 stored bytes
  // makes the data pass the next local header.
  overlapping[overlapping.find("PK\x01\x02") + 20] = 40;  // compressed size: into the next entry
  std::string bad_local = build_zip({raw_zip_entry("bad local", "x", 0)});
  // Only the local header signature breaks; the central directory still reads, so the failure
  // waits for open_entry.
  bad_local[0] = 'X';

  struct Case {
    std::string archive;
    std::string error;
  };
  const Case cases[] = {
      {testing::read_text(dir / "ppmd.zip"), "\"x.txt\": unsupported compression method 98 (PPMd)"},
      {testing::read_text(dir / "crypt.zip"), "\"x.txt\" is encrypted"},
      {build_zip({flagged}), "\"flagged\" is encrypted"},
      {build_zip({unknown}), "\"unknown\": unsupported compression method 77"},
      {overlapping, "\"oversized\": its data runs into the next entry or the central directory"},
      {bad_local, "\"bad local\": damaged local header"},
  };
  for (const Case& c : cases) {
    // Every archive must read; each of these faults appears only when its entry is opened.
    auto reader = read_zip(write_zip(dir, "case.zip", c.archive));
    ASSERT_TRUE(reader) << reader.error();
    auto entry = reader->open_entry(0);
    ASSERT_FALSE(entry) << c.error;
    EXPECT_EQ(entry.error(), c.error);
  }
}

TEST(ZipReader, TruncatedAndCorruptArchives) {
  TempDir dir;
  const std::string good = build_zip({raw_zip_entry("a", std::string(3000, 'a'), 0), raw_zip_entry("b", "bb", 0)});
  const std::string no_end = "not a zip archive (no end of central directory record; is the file truncated?)";
  std::string shifted_directory = good;
  // The cut lies inside the 3000 bytes of entry a, so the end record's directory offset now points
  // 50 bytes past where the directory is.
  shifted_directory.erase(100, 50);  // data lost in the middle: the directory moved
  std::string bad_central = good;
  // The second central header loses its signature; entries are counted from 1 in the error.
  bad_central[bad_central.rfind("PK\x01\x02")] = 'X';
  std::string shared = build_zip({raw_zip_entry("a", "same", 0), raw_zip_entry("b", "same", 0)});
  const std::size_t second = shared.rfind("PK\x01\x02");
  // Offset 42 of a central header is the local header offset; zero points entry b at entry a's
  // header.
  std::fill_n(shared.begin() + static_cast<std::ptrdiff_t>(second) + 42, 4, '\0');  // points at entry a

  struct Case {
    std::string label;
    std::string archive;
    std::string error;
  };
  const Case cases[] = {
      {"empty file", "", no_end},
      {"first bytes", good.substr(0, 10), no_end},
      {"half", good.substr(0, good.size() / 2), no_end},
      {"last byte missing", good.substr(0, good.size() - 1), no_end},
      {"bytes lost before the directory", shifted_directory,
       "truncated archive: the central directory lies beyond the end of the file"},
      {"bad central header", bad_central, "corrupt central directory: bad header of entry 2"},
      {"entries sharing data", shared, "corrupt central directory: entries \"a\" and \"b\" share their data"},
  };
  for (const Case& c : cases) {
    auto reader = read_zip(write_zip(dir, "case.zip", c.archive));
    ASSERT_FALSE(reader) << c.label;
    EXPECT_EQ(reader.error(), c.error) << c.label;
  }
  // Opening a folder for reading fails at once with the system's error text.
  EXPECT_EQ(platform::open_for_reading(dir.path()).error(), "Is a directory (os error 21)");
}

// A gigabyte of zeros in a megabyte of Deflate streams through with little
// memory; the same data under a small recorded size stops right there.
TEST(ZipReader, ZipBombStaysWithinBoundedMemory) {
  TempDir dir;
  const std::uint64_t gigabyte = 1ull << 30;
  RawZipEntry bomb = testing::deflated_zeros_entry("zeros", gigabyte);
  RawZipEntry lying = bomb;
  lying.name = "lying";
  lying.size = 1000;
  const auto archive = write_zip(dir, "bomb.zip", build_zip({bomb, lying}));
  // The whole gigabyte is held in under 16 MiB of archive.
  ASSERT_LT(std::filesystem::file_size(archive), 16u << 20);

  testing::reset_peak_resident();  // only what follows counts
  auto reader = read_zip(archive);
  ASSERT_TRUE(reader) << reader.error();
  // The whole gigabyte is decoded and counted, and the memory limit below shows it was never held
  // at once.
  auto total = testing::drain_entry(*reader, 0);
  ASSERT_TRUE(total) << total.error();
  EXPECT_EQ(*total, gigabyte);
  const std::uint64_t peak = testing::peak_resident_bytes();
  RecordProperty("peak_resident_kib", std::to_string(peak / 1024));
  EXPECT_LT(peak, 100'000'000u) << "peak resident memory";

  // The expected text shows the error returned in angle brackets in place of content, stopped at
  // the recorded 1000 bytes.
  EXPECT_EQ(testing::entry_content(*reader, 1), "<\"lying\" holds more data than its recorded size>");
}

// An end record may claim a central directory of gigabytes that a sparse
// file holds as zeros on no disk: the archive is refused at its first header
// without reading the rest into memory.
TEST(ZipReader, ClaimedDirectorySizeCostsNoMemory) {
  TempDir dir;
  const std::uint64_t claimed = 2ull << 30;
  std::string tail;
  zip::put32(tail, zip::kZip64EndSignature);
  // The record's size field counts neither the 4-byte signature nor the 8-byte field itself.
  zip::put64(tail, zip::kZip64EndSize - 12);
  // Version made by, then version needed to extract.
  zip::put16(tail, 45);
  zip::put16(tail, 45);
  // This disk, then the disk where the directory starts.
  zip::put32(tail, 0);
  zip::put32(tail, 0);
  // Entries on this disk and entries in total.
  zip::put64(tail, 1);
  zip::put64(tail, 1);
  zip::put64(tail, claimed);  // the directory's size
  zip::put64(tail, 0);        // and where it starts
  zip::put32(tail, zip::kZip64LocatorSignature);
  zip::put32(tail, 0);
  // The ZIP64 end record starts at byte `claimed`, right after the zeros that resize_file adds.
  zip::put64(tail, claimed);
  zip::put32(tail, 1);
  zip::put32(tail, zip::kEndSignature);
  // Both disk numbers 0; both entry counts 0xFFFF, which refer the reader to the ZIP64 record.
  for (int i = 0; i < 4; ++i) zip::put16(tail, i < 2 ? 0 : 0xFFFF);
  // Directory size and offset as 32-bit markers that likewise defer to the ZIP64 record.
  zip::put32(tail, 0xFFFFFFFF);
  zip::put32(tail, 0xFFFFFFFF);
  zip::put16(tail, 0);
  const auto archive = dir / "sparse.zip";
  testing::write_text(archive, "");
  // The file becomes 2 GiB of zeros, a hole on file systems that keep sparse files.
  std::filesystem::resize_file(archive, claimed);
  std::ofstream(archive, std::ios::binary | std::ios::app) << tail;

  testing::reset_peak_resident();
  auto reader = read_zip(archive);
  ASSERT_FALSE(reader);
  // Byte 0, where the directory claims to start, holds zeros instead of a signature, so the first
  // header fails.
  EXPECT_EQ(reader.error(), "corrupt central directory: bad header of entry 1");
  EXPECT_LT(testing::peak_resident_bytes(), 100'000'000u) << "peak resident memory";
}

TEST(ZipReader, DecodesNames) {
  TempDir dir;
  RawZipEntry flagged = raw_zip_entry("données/ü.txt", "", 0);
  // Bit 11 declares the name UTF-8.
  flagged.flags = 1 << 11;
  RawZipEntry unflagged_utf8 = raw_zip_entry("日本/a.txt", "", 0);
  // 0x82 is é in code page 437, the reading for names without the flag that are not valid UTF-8.
  RawZipEntry cp437 = raw_zip_entry("caf\x82.txt", "", 0);
  RawZipEntry unicode_field = raw_zip_entry("x\x82.txt", "", 0);
  std::string field = "\x01";
  // The field's CRC-32 covers the raw 6-byte name, which lets a reader check that the field
  // belongs to this name.
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("x\x82.txt"), 6));
  for (int i = 0; i < 4; ++i) field.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
  field += "日本.txt";
  // Extra field id 0x7075 in little-endian order, a 16-bit length, then version 1, the CRC-32 and
  // the UTF-8 name that replaces the raw one.
  unicode_field.central_extra = std::string("\x75\x70", 2) + static_cast<char>(field.size()) + '\0' + field;
  const auto archive = write_zip(dir, "names.zip", build_zip({flagged, unflagged_utf8, cp437, unicode_field,
                                                              raw_zip_entry("data/empty/", "", 0),
                                                              raw_zip_entry("win\\folder\\", "", 0)}));
  auto reader = read_zip(archive);
  ASSERT_TRUE(reader) << reader.error();
  std::vector<std::pair<std::string, bool>> seen;
  for (const ZipEntry& e : reader->entries()) seen.emplace_back(e.name, e.is_folder());
  const std::vector<std::pair<std::string, bool>> expected = {
      {"données/ü.txt", false}, {"日本/a.txt", false}, {"café.txt", false},
      {"日本.txt", false},      {"data/empty/", true}, {"win\\folder\\", true}};
  EXPECT_EQ(seen, expected);
}

// Archives from elsewhere: Python's ZIP64 end records (more than 65535
// entries), a comment, and a stub in front of the archive.
TEST(ZipReader, ReadsZip64CommentsAndPrefixedArchives) {
  TempDir dir;
  const std::string script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.comment = b'made by a test'
    for i in range(70000):
        z.writestr('f%d' % i, str(i))
)";
  const auto run = testing::run_tool({"/usr/bin/python3", "-c", script, (dir / "py.zip").string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto reader = read_zip(dir / "py.zip");
  ASSERT_TRUE(reader) << reader.error();
  ASSERT_EQ(reader->entries().size(), 70000u);
  EXPECT_EQ(testing::entry_content(*reader, 69999), "69999");

  const auto prefixed =
      write_zip(dir, "sfx.zip", std::string(1000, 'M') + build_zip({raw_zip_entry("inside", "payload", 8)}));
  auto sfx = read_zip(prefixed);
  ASSERT_TRUE(sfx) << sfx.error();
  EXPECT_EQ(testing::entry_content(*sfx, 0), "payload");
}

}  // namespace
}  // namespace tallowick
