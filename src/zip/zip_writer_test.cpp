/*
 * Tests the archive writer from outside: each test builds an archive in a fresh TempDir through
 * ZipWriter, then reads it back with ZipReader, with Python's zipfile run as a child process, or
 * by comparing raw bytes. Paths go through create, the add calls and finish in that order, and a
 * writer after finish or after a dropped scope is checked to leave no stray files. The DosTime
 * test covers the conversion every entry's single modification time rests on.
 */
#include "zip/zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/json.h"
#include "testing/fixtures.h"
#include "testing/zip_fixtures.h"
#include "zip/block_deflate.h"
#include "zip/zip_reader.h"

namespace tallowick {
namespace {

using testing::TempDir;

// Python reports this time as 09:30:04, because DOS time keeps seconds in two-second units.
constexpr std::int64_t kJan7th2025 = 1736242205;  // 2025-01-07 09:30:05 UTC

TEST(DosTime, ConvertsUtcAndFallsBackOutsideItsRange) {
  struct Case {
    std::int64_t unix_seconds;
    DosTime expected;
  };
  // Date packs (year - 1980) << 9 | month << 5 | day and time packs hour << 11 | minute << 5 |
  // second / 2; for the first case 2025 gives 45, and 5 seconds gives 2.
  const Case cases[] = {
      {kJan7th2025, {(45 << 9) | (1 << 5) | 7, (9 << 11) | (30 << 5) | 2}},
      {315532800, {(0 << 9) | (1 << 5) | 1, 0}},                                  // 1980-01-01 00:00:00
      {4354819199, {(127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29}},  // 2107-12-31 23:59:59
      {4354819200, DosTime{}},                                                    // 2108
      {315532799, DosTime{}},                                                     // 1979
      {-5, DosTime{}},
  };
  // The seconds value is streamed with each failure, so a bad case can be told apart in the loop.
  for (const Case& c : cases) {
    const DosTime t = dos_time_from_unix(c.unix_seconds);
    EXPECT_EQ(t.date, c.expected.date) << c.unix_seconds;
    EXPECT_EQ(t.time, c.expected.time) << c.unix_seconds;
  }
}

// Python's zipfile is the independent reader: entries in our order, Deflate,
// one time, the UTF-8 flag exactly on non-ASCII names, regular-file
// permissions, and the bytes themselves.
TEST(ZipWriter, PythonReadsOurArchive) {
  TempDir dir;
  const std::string big = testing::mixed_content(700 * 1024, 1);
  testing::write_text(dir / "src" / "big.bin", big);
  testing::write_text(dir / "src" / "ü.txt", "grüße\n");
  testing::write_text(dir / "src" / "empty", "");
  const std::string manifest = "{\n  \"file_count\": 3,\n  \"workspace_id\": \"ws1\"\n}";

  // The options are braced in field order, so 6 is deflate_level and threads keeps its default.
  auto writer = ZipWriter::create(dir / "out.zip", {dos_time_from_unix(kJan7th2025), 6});
  ASSERT_TRUE(writer) << writer.error();
  for (const auto& [name, file] : std::vector<std::pair<std::string, std::string>>{
           {"data/big.bin", "big.bin"}, {"données/ü.txt", "ü.txt"}, {"empty", "empty"}}) {
    auto added = writer->add_file(name, dir / "src" / file);
    ASSERT_TRUE(added) << added.error();
    EXPECT_TRUE(added->written) << added->read_error;
  }
  ASSERT_TRUE(writer->add_bytes("manifest.json", manifest));
  ASSERT_TRUE(writer->finish());
  // The archive gets mode 0600 whatever the umask, since it is written readable by the user only.
  EXPECT_EQ(testing::file_mode(dir / "out.zip"), 0600u);

  // Each entry's bytes go to py/<index> for comparison; compress_type 8 is Deflate, flag bit 0x800
  // marks a UTF-8 name, create_system 3 is Unix and the top 16 bits of external_attr hold the Unix
  // mode.
  const std::string script = R"(
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
out = []
for i, info in enumerate(z.infolist()):
    open(sys.argv[2] + '/' + str(i), 'wb').write(z.read(info))
    out.append([info.filename, info.compress_type, list(info.date_time), bool(info.flag_bits & 0x800),
                info.create_system, oct(info.external_attr >> 16)])
print(json.dumps(out))
)";
  std::filesystem::create_directories(dir / "py");
  const auto run = testing::run_tool({"/usr/bin/python3", "-c", script, (dir / "out.zip").string(), (dir / "py").string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Only the name with non-ASCII characters carries the UTF-8 flag, and every entry, including the
  // empty file and the added bytes, is Deflate.
  const Json expected = Json::parse(R"([
    ["data/big.bin", 8, [2025, 1, 7, 9, 30, 4], false, 3, "0o100644"],
    ["données/ü.txt", 8, [2025, 1, 7, 9, 30, 4], true, 3, "0o100644"],
    ["empty", 8, [2025, 1, 7, 9, 30, 4], false, 3, "0o100644"],
    ["manifest.json", 8, [2025, 1, 7, 9, 30, 4], false, 3, "0o100644"]])");
  EXPECT_EQ(Json::parse(run.out), expected);
  EXPECT_EQ(testing::read_text(dir / "py" / "0"), big);
  EXPECT_EQ(testing::read_text(dir / "py" / "1"), "grüße\n");
  EXPECT_EQ(testing::read_text(dir / "py" / "2"), "");
  EXPECT_EQ(testing::read_text(dir / "py" / "3"), manifest);
}

TEST(ZipWriter, ArchiveAppearsOnlyWhenFinished) {
  TempDir dir;
  {
    auto writer = ZipWriter::create(dir / "a.zip", {});
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->add_bytes("x", "unfinished"));
    // Nothing exists at the path before finish; the bytes so far sit in a file of their own.
    EXPECT_FALSE(std::filesystem::exists(dir / "a.zip"));
  }
  // Leaving the scope drops the unfinished writer, which must remove that file too, so the folder
  // is empty.
  EXPECT_TRUE(testing::folder_names(dir.path()).empty()) << "a dropped writer leaves nothing behind";

  // A wider-mode archive already at the path checks both that it survives until finish and that it
  // is replaced rather than rewritten in place.
  testing::write_text(dir / "a.zip", "older archive");
  ::chmod((dir / "a.zip").c_str(), 0644);
  auto writer = ZipWriter::create(dir / "a.zip", {});
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->add_bytes("x", "new"));
  EXPECT_EQ(testing::read_text(dir / "a.zip"), "older archive");
  ASSERT_TRUE(writer->finish());
  EXPECT_EQ(testing::file_mode(dir / "a.zip"), 0600u) << "the replaced archive's wider mode is not kept";
  // The only name left is the archive, so no intermediate file outlives the rename.
  EXPECT_EQ(testing::folder_names(dir.path()), std::vector<std::string>{"a.zip"});
  // A finished writer refuses further entries.
  EXPECT_FALSE(writer->add_bytes("y", "late"));
}

// A file that cannot be read leaves no entry, not even an empty or partial
// one, and the archive goes on.
TEST(ZipWriter, UnreadableFilesLeaveNoEntry) {
  TempDir dir;
  testing::write_text(dir / "good.txt", "good");
  std::filesystem::create_directory(dir / "folder");
  // A FIFO opens but is not a regular file, so it must be refused before anything is read from it;
  // a missing file and a folder fail at open.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  auto writer = ZipWriter::create(dir / "out.zip", {});
  ASSERT_TRUE(writer);
  struct Case {
    std::filesystem::path source;
    std::string reason;
  };
  const Case unreadable[] = {
      {dir / "missing", "No such file or directory (os error 2)"},
      {dir / "folder", "Is a directory (os error 21)"},
      {dir / "fifo", "not a regular file"},
      // Opens as a regular file; the first read fails after the entry began.
      {"/proc/self/mem", "Input/output error (os error 5)"},
  };
  // Every failure comes back as a successful call with written false; only an error of the archive
  // file itself would fail the Result.
  for (const Case& c : unreadable) {
    auto added = writer->add_file("bad", c.source);
    ASSERT_TRUE(added) << added.error();
    EXPECT_FALSE(added->written) << c.source;
    EXPECT_EQ(added->read_error, c.reason) << c.source;
  }
  auto added = writer->add_file("good.txt", dir / "good.txt");
  ASSERT_TRUE(added && added->written);
  ASSERT_TRUE(writer->finish());

  // Reading back shows one entry, so the /proc/self/mem attempt that had already begun its entry
  // was taken out again.
  auto reader = ZipReader::read(*platform::open_for_reading(dir / "out.zip"));
  ASSERT_TRUE(reader) << reader.error();
  ASSERT_EQ(reader->entries().size(), 1u);
  EXPECT_EQ(reader->entries()[0].name, "good.txt");
  EXPECT_EQ(testing::entry_content(*reader, 0), "good");
}

// Files are compressed in blocks on as many threads as asked for, and the
// archive is the same byte for byte whatever their number: files that fill
// blocks exactly or just overflow them, one spanning several, incompressible
// data, files that cannot be read (left out or stored empty) among them.
TEST(ZipWriter, ArchiveBytesDoNotDependOnThreads) {
  TempDir dir;
  constexpr std::size_t block = zip::kDeflateBlock;
  // One and a half blocks of pseudo-random bytes from a fixed seed: the same on every run and
  // hardly compressible, so compressed output can be larger than the input.
  std::string noise(block + block / 2, '\0');
  unsigned seed = 7;
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
  const std::vector<std::pair<std::string, std::string>> contents = {
      {"empty", ""},
      {"small.json", "{\"role\": \"assistant\"}\n"},
      {"one-block", testing::mixed_content(block, 1)},
      {"just-over", testing::mixed_content(block + 1, 2)},
      {"several", testing::mixed_content(3 * block + 12345, 3)},
      {"noise.png", noise},
  };
  std::vector<ZipFileSource> files;
  for (const auto& [name, content] : contents) {
    testing::write_text(dir / "src" / name, content);
    files.push_back({"data/" + name, dir / "src" / name});
  }
  // The unreadable file sits between readable ones and a folder comes last, so order and outcome
  // positions are checked on both sides of a failure.
  files.insert(files.begin() + 2, {"data/missing", dir / "src" / "missing"});
  files.push_back({"data/folder", dir / "src"});

  // Every archive is written with the same time, level and files, so threads and the
  // unreadable-file choice are the only things that vary.
  auto write = [&](const std::string& archive, unsigned threads, UnreadableFile unreadable) {
    auto writer = ZipWriter::create(dir / archive, {dos_time_from_unix(kJan7th2025), 6, threads});
    EXPECT_TRUE(writer);
    auto outcomes = writer->add_files(files, unreadable);
    EXPECT_TRUE(outcomes) << outcomes.error();
    std::vector<bool> written;
    for (const FileEntryOutcome& o : *outcomes) written.push_back(o.written);
    // Outcomes keep the order of files: positions 2 and 3 of the eight hold the missing file and
    // the folder's place after noise.png is the last.
    EXPECT_EQ(written, (std::vector<bool>{true, true, false, true, true, true, true, false}));
    // An entry added after add_files checks that the writer goes on normally once the batch is
    // done.
    EXPECT_TRUE(writer->add_bytes("several-again", contents[4].second));
    EXPECT_TRUE(writer->finish());
    return testing::read_text(dir / archive);
  };
  for (const UnreadableFile unreadable : {UnreadableFile::leave_out, UnreadableFile::store_empty}) {
    const std::string single = write("single.zip", 1, unreadable);
    for (const unsigned threads : {2u, 5u}) {
      // The pooled archives must equal the single-threaded one byte for byte, not merely decode to
      // the same content.
      EXPECT_TRUE(write("pooled.zip", threads, unreadable) == single) << threads << " threads";
    }
    auto reader = ZipReader::read(*platform::open_for_reading(dir / "single.zip"));
    ASSERT_TRUE(reader) << reader.error();
    std::vector<std::pair<std::string, std::string>> read;
    for (std::size_t i = 0; i < reader->entries().size(); ++i)
      read.emplace_back(reader->entries()[i].name, testing::entry_content(*reader, i));
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& [name, content] : contents) expected.emplace_back("data/" + name, content);
    // With store_empty the two unreadable files come back as empty entries at their places; with
    // leave_out they are absent.
    if (unreadable == UnreadableFile::store_empty) {
      expected.insert(expected.begin() + 2, {"data/missing", ""});
      expected.emplace_back("data/folder", "");
    }
    expected.emplace_back("several-again", contents[4].second);
    EXPECT_TRUE(read == expected);
    // Bytes and a file of the same content make the same entry data.
    auto entry = [&](const std::string& name) {
      return *std::find_if(reader->entries().begin(), reader->entries().end(),
                           [&](const ZipEntry& e) { return e.name == name; });
    };
    // Equal compressed sizes show that add_bytes and add_file compress the same content the same
    // way.
    EXPECT_EQ(entry("several-again").compressed_size, entry("data/several").compressed_size);
  }
}

TEST(ZipWriter, RefusesBadNames) {
  TempDir dir;
  auto writer = ZipWriter::create(dir / "out.zip", {});
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->add_bytes("", "x").error(), "zip entry name is empty");
  EXPECT_EQ(writer->add_bytes("bad\xff", "x").error(), "zip entry name is not valid UTF-8");
  // A refused name leaves the archive open, unlike an error of the archive file, so finish still
  // succeeds.
  EXPECT_TRUE(writer->finish()) << "a refused name does not break the archive";
}

// More than 65535 entries and a file of more than 4 GiB need the ZIP64
// records; both readers agree with what went in.
TEST(ZipWriter, UsesZip64WhereNeeded) {
  TempDir dir;
  // Just over 4 GiB, so the sizes no longer fit the 32-bit header fields.
  const std::uint64_t huge = (4ull << 30) + 12345;
  {
    const int fd = ::open((dir / "huge").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Extending with ftruncate makes a sparse file of zeros, so the test needs little disk; level
    // 1 keeps compressing it quick.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(huge)), 0);  // sparse: zeros
    ::close(fd);
  }
  auto writer = ZipWriter::create(dir / "out.zip", {DosTime{}, 1});
  ASSERT_TRUE(writer);
  auto added = writer->add_file("huge", dir / "huge");
  ASSERT_TRUE(added && added->written);
  // 70000 entries exceed the 65535 that the classic end record can count, forcing the ZIP64 end
  // records.
  for (int i = 0; i < 70000; ++i) ASSERT_TRUE(writer->add_bytes("n/" + std::to_string(i), std::to_string(i)));
  ASSERT_TRUE(writer->finish());
  // The source is removed before reading, so the check relies on the archive alone.
  std::filesystem::remove(dir / "huge");

  auto reader = ZipReader::read(*platform::open_for_reading(dir / "out.zip"));
  ASSERT_TRUE(reader) << reader.error();
  ASSERT_EQ(reader->entries().size(), 70001u);
  EXPECT_EQ(reader->entries()[0].size, huge);
  EXPECT_EQ(testing::entry_content(*reader, 70000), "69999");
  auto total = testing::drain_entry(*reader, 0);
  ASSERT_TRUE(total) << total.error();
  EXPECT_EQ(*total, huge);
  // The local header carries the sizes in its ZIP64 field too.
  const std::string head = testing::read_text(dir / "out.zip").substr(0, 30 + 4 + 20);
  // Offset 18 holds the 4-byte compressed and uncompressed sizes, each set to all 0xFF to send
  // readers to the ZIP64 field.
  EXPECT_EQ(head.substr(18, 8), std::string(8, '\xFF'));
  // Skipping the header, the name and the extra field's id and length lands on the 64-bit
  // uncompressed size.
  EXPECT_EQ(zip::get64(reinterpret_cast<const unsigned char*>(head.data()) + 30 + 4 + 4), huge);

  const std::string script = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
infos = z.infolist()
print(len(infos), infos[0].file_size, z.read(infos[-1]).decode())
)";
  const auto run = testing::run_tool({"/usr/bin/python3", "-c", script, (dir / "out.zip").string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Python confirms the entry count, the huge size and the last entry's content independently of
  // ZipReader.
  EXPECT_EQ(run.out, "70001 " + std::to_string(huge) + " 69999\n");
}

}  // namespace
}  // namespace tallowick
