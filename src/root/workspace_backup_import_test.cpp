#include "root/workspace_backup_import.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "root/workspace_backup_export.h"
#include "root/workspace_backup_test_fixture.h"
#include "testing/loopback_http_server.h"
#include "testing/standin.h"
#include "testing/zip_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::build_zip;
using testing::raw_zip_entry;
using testing::RawZipEntry;
using ::testing::StartsWith;

// Each test works in the fixture's temporary folder; `no_server` is a loopback port with nothing
// listening, so every import with it falls back to the local restore.
class ImportTest : public WorkspaceBackupTest {
 protected:
  std::uint16_t no_server = testing::unused_loopback_port();

  // Writes a zip built from the raw entries under `tmp`; a second call with the same name
  // overwrites the earlier archive.
  fs::path archive(const std::string& name, const std::vector<RawZipEntry>& entries) const {
    const fs::path path = tmp / name;
    testing::write_text(path, build_zip(entries));
    return path;
  }

  // The files under the workspace folder, relative, with their content.
  std::map<std::string, std::string> files_of(const std::string& id) const {
    // Only regular files are listed, so folders and links do not show up, and a link that remains
    // where a file was expected makes the comparison fail.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(workspace(id))) {
      if (e.is_regular_file()) files[e.path().lexically_relative(workspace(id)).string()] = testing::read_text(e.path());
    }
    return files;
  }
};

TEST_F(ImportTest, RoundTripWithoutAServer) {
  const std::map<std::string, std::string> selected = {
      {".env", "API_PORT=1\nSECRET=x\n"},
      {"identity/SOUL.md", "soul\r\n"},
      {"identity/笔记.md", "notes"},
      {"data/agents/main.json", "{\"a\":1}"},
      {"data/memory/m.json", testing::mixed_content(300 * 1024, 3)},
      {"data/agent.db", std::string("SQLite\0\1\2", 9)},
      {"skills/empty.txt", ""},
  };
  // The seven selected files cover a CRLF ending, a non-ASCII name, 300 KiB of mixed content,
  // binary bytes with a NUL, and an empty file; the log is written but not exported.
  for (const auto& [rel, content] : selected) write("src", rel, content);
  write("src", "logs/server.log", "not in the backup");
  const fs::path out = tmp / "out";
  auto exported = export_workspace_backup("src", out.string(), true, false, no_server);
  ASSERT_TRUE(exported) << exported.error();

  // The restore goes to a fresh workspace "dst"; seven files are counted because the archive's
  // manifest.json is passed over and the log never entered the backup.
  auto imported = import_workspace_backup("dst", (*exported)["path"].get<std::string>(), no_server);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(to_json_text(*imported), R"({"restored_count":7,"status":"ok"})");
  EXPECT_EQ(files_of("dst"), selected);
  struct stat st {};
  ASSERT_EQ(::stat((workspace("dst") / ".env").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a restored .env is the user's alone";
}

// A write cut short by a kill (an earlier restore's, say) leaves a hidden
// temporary file beside its target. A backup never takes one, and a restore
// that writes to its folder clears it away once its writer is gone; one whose
// writer may live stays.
TEST_F(ImportTest, TemporaryFilesOfKilledWritesAreNeitherBackedUpNorKept) {
  // A child that exits at once and is reaped leaves a pid whose writer is surely gone, so a
  // temporary name that carries it counts as left behind by a killed write.
  const pid_t writer = ::fork();
  if (writer == 0) ::_exit(0);
  ASSERT_GT(writer, 0);
  ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);
  const std::string killed = ".tallowick-" + std::to_string(writer) + "-0123456789abcdef.tmp";
  // This name carries no pid, so its writer may still be alive and it must be kept.
  const std::string unknown = ".tallowick-0123456789abcdef.tmp";
  write("src", "identity/SOUL.md", "soul");
  write("src", "identity/" + killed, "soul, half restored");
  write("dst", "identity/" + killed, "soul, half restored");
  write("dst", "identity/" + unknown, "");
  // The same kind of leftover in a folder the restore never writes to is kept, because temporary
  // files are cleared only in folders that receive a file.
  write("dst", "data/sessions/" + killed, "not written to by this restore");

  auto exported = export_workspace_backup("src", (tmp / "out").string(), false, false, no_server);
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_THAT(entry_names(python_zip_listing((*exported)["path"].get<std::string>())),
              ::testing::UnorderedElementsAre("identity/SOUL.md", "manifest.json"));
  auto imported = import_workspace_backup("dst", (*exported)["path"].get<std::string>(), no_server);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ((*imported)["restored_count"], 1);
  const std::map<std::string, std::string> expected = {{"identity/SOUL.md", "soul"},
                                                       {"identity/" + unknown, ""},
                                                       {"data/sessions/" + killed, "not written to by this restore"}};
  EXPECT_EQ(files_of("dst"), expected);
}

TEST_F(ImportTest, EveryNameOfTheEnvFileIsRestoredForTheUserAlone) {
  // Each spelling, including a backslash separator and repeated "./", comes down to the top-level
  // .env and must get mode 0600; the workspace is removed before each spelling so that every check
  // sees a new file.
  for (const char* name : {".env", "./.env", ".\\.env", ".//./.env"}) {
    fs::remove_all(workspace("w"));
    auto restored = restore_workspace_backup_locally("w", archive("env.zip", {raw_zip_entry(name, "SECRET=x\n", 8)}));
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(testing::read_text(workspace("w") / ".env"), "SECRET=x\n") << name;
    EXPECT_EQ(testing::file_mode(workspace("w") / ".env"), 0600u) << name;
  }
}

// The same 400 KiB content is stored under six method numbers, and every one must come back byte
// for byte.
TEST_F(ImportTest, EveryMethodRestoresByteExact) {
  const std::string content = testing::mixed_content(400 * 1024, 11);
  std::vector<RawZipEntry> entries;
  for (const std::uint16_t method : {0, 8, 12, 14, 93, 95})
    entries.push_back(raw_zip_entry("m" + std::to_string(method) + ".bin", content, method));
  auto restored = restore_workspace_backup_locally("w", archive("methods.zip", entries));
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ((*restored)["restored_count"], 6);

  // This archive comes from an external tool and is restored into the same workspace, so its file
  // joins the six already there and the listing holds seven.
  testing::write_text(tmp / "m9.bin", content);
  testing::make_7z_zip(tmp / "deflate64.zip", tmp.path(), {"m9.bin"}, "Deflate64");
  restored = restore_workspace_backup_locally("w", tmp / "deflate64.zip");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ((*restored)["restored_count"], 1);

  const auto files = files_of("w");
  ASSERT_EQ(files.size(), 7u);
  for (const auto& [name, bytes] : files) EXPECT_TRUE(bytes == content) << name;
}

// The checksum of the second b.txt is flipped, so that entry is skipped and the older b.txt keeps
// its content.
TEST_F(ImportTest, ABadEntryIsSkippedAndAnUnreadableOneStops) {
  write("w", "b.txt", "good old content");
  RawZipEntry bad_crc = raw_zip_entry("b.txt", "new content", 8);
  bad_crc.crc ^= 1;
  RawZipEntry ppmd = raw_zip_entry("d.txt", "d", 0);
  ppmd.method = 98;
  RawZipEntry encrypted = raw_zip_entry("d.txt", "d", 0);
  encrypted.flags |= 1;
  // Each stopper sits after a.txt, the bad b.txt and c.txt and before e.txt: the restore fails
  // with the given message, keeps the files written before it, and never reaches e.txt.
  const std::pair<RawZipEntry, std::string> stoppers[] = {
      {ppmd, R"(zip entry: "d.txt": unsupported compression method 98 (PPMd))"},
      {encrypted, R"(zip entry: "d.txt" is encrypted)"},
  };
  for (const auto& [stopper, want] : stoppers) {
    const auto path = archive("bad.zip", {raw_zip_entry("a.txt", "a", 8), bad_crc, raw_zip_entry("c.txt", "c", 12),
                                          stopper, raw_zip_entry("e.txt", "e", 8)});
    auto restored = restore_workspace_backup_locally("w", path);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(), want);
    EXPECT_EQ(files_of("w"), (std::map<std::string, std::string>{
                                 {"a.txt", "a"}, {"b.txt", "good old content"}, {"c.txt", "c"}}));
  }
}

// "linked" is a link to a folder outside, and identity/SOUL.md is a link to a file outside.
TEST_F(ImportTest, NamesThatLeaveTheWorkspaceAreSkipped) {
  const fs::path outside = tmp / "outside";
  fs::create_directories(outside);
  testing::write_text(outside / "secret.md", "outside");
  fs::create_directories(workspace("w") / "identity");
  fs::create_symlink(outside, workspace("w") / "linked");
  fs::create_symlink(outside / "secret.md", workspace("w") / "identity" / "SOUL.md");

  std::vector<RawZipEntry> entries;
  // These names are absolute, carry a drive prefix or a ".." component, are the top-level
  // manifest, or go through the outside link, so all of them are skipped, even "a/b/../c".
  for (const char* name : {"../x", "a/../../x", "/x", "\\x", "C:/x", "C:x", "a/b/../c", "manifest.json",
                           "linked/evil.txt", "linked/sub/evil.txt", "linked/newdir/"})
    entries.push_back(raw_zip_entry(name, "evil", 0));
  // These names stay inside: "..x" is a plain name rather than "..", only the top-level manifest
  // is passed over, and a backslash acts as a separator.
  for (const char* name : {"..x/y", "sub/manifest.json", "win\\path.txt", "identity/SOUL.md", "data/empty/"})
    entries.push_back(raw_zip_entry(name, "fine", 8));
  auto restored = restore_workspace_backup_locally("w", archive("names.zip", entries));
  ASSERT_TRUE(restored) << restored.error();

  // Four files are counted: the empty folder entry makes a folder but counts as nothing.
  EXPECT_EQ((*restored)["restored_count"], 4);
  EXPECT_EQ(files_of("w"), (std::map<std::string, std::string>{{"..x/y", "fine"},
                                                                {"sub/manifest.json", "fine"},
                                                                {"win/path.txt", "fine"},
                                                                {"identity/SOUL.md", "fine"}}));
  EXPECT_FALSE(fs::is_symlink(workspace("w") / "identity" / "SOUL.md")) << "the link is replaced, not written through";
  EXPECT_TRUE(fs::is_directory(workspace("w") / "data" / "empty"));
  EXPECT_EQ(testing::folder_names(outside), std::vector<std::string>{"secret.md"});
  EXPECT_EQ(testing::read_text(outside / "secret.md"), "outside");
  // Only the archive, the outside folder and the root remain in `tmp`, and only "w" sits beside
  // the workspace, so nothing was created next to either.
  EXPECT_EQ(testing::folder_names(tmp.path()), (std::vector<std::string>{"names.zip", "outside", "root"}));
  EXPECT_EQ(testing::folder_names(workspace("w").parent_path()), std::vector<std::string>{"w"});
}

// Something else at work in the workspace may put a link to elsewhere in
// place of one of its folders at any moment, between the restore's look at
// the folder and its write there. Nothing is ever written or made through
// such a link, and the count is of the files that landed in the workspace.
TEST_F(ImportTest, AFolderSwappedForALinkOutMidRestoreGetsNothingOutside) {
  const fs::path outside = tmp / "outside";
  fs::create_directories(outside);
  fs::create_directories(workspace("w") / "sub");
  fs::create_symlink(outside, workspace("w") / "swap");
  std::vector<RawZipEntry> entries;
  // Half of the 4000 names go one folder deeper, so both making a folder and writing into one meet
  // the swap.
  for (int i = 0; i < 4000; ++i)
    entries.push_back(raw_zip_entry("sub/" + std::string(i % 2 ? "deeper/" : "") + std::to_string(i), "x", 8));
  const fs::path zip = archive("swap.zip", entries);

  // The folder and the link trade names over and over.
  std::atomic<bool> done = false;
  // Each call exchanges the two names in one step, so at any moment "sub" is either the real
  // folder or the link to outside.
  std::thread swapper([&] {
    const std::string sub = workspace("w") / "sub";
    const std::string swap = workspace("w") / "swap";
    while (!done) ::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
  });
  auto restored = restore_workspace_backup_locally("w", zip);
  done = true;
  swapper.join();
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(testing::folder_names(outside), std::vector<std::string>{});
  // The count must match the files actually found under the workspace, so a file that was written
  // elsewhere and still counted would show up here.
  EXPECT_EQ((*restored)["restored_count"], files_of("w").size());
}

// Entries are extracted several at once, yet every file ends up as if they
// were extracted one after another: a later entry of the same path wins, a
// file where a later entry needs a folder (or the other way round) keeps the
// earlier one, and a link replaced by an entry is no longer followed. The
// first entry of each pair is large, so that the second one comes while it
// is still being written.
TEST_F(ImportTest, EntriesThatMeetAtOnePathEndAsInArchiveOrder) {
  // "lnk" is a link to the workspace's own "real" folder, so it resolves inside and may be written
  // through until it is replaced.
  fs::create_directories(workspace("w") / "real");
  fs::create_symlink(workspace("w") / "real", workspace("w") / "lnk");
  // Three MiB of content keeps the first entry of each pair in progress when the next one arrives.
  const std::string big = testing::mixed_content(3 << 20, 5);
  std::vector<RawZipEntry> entries;
  for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
           {"dup.txt", big},
           {"dup.txt", "second"},
           {"./dup.txt", "third"},
           {"a", big},
           {"a/b", "under a"},  // a is a file
           {"c/d", big},
           {"c", "file c"},  // c is a folder
           {"lnk/x", big},
           {"real/x", "direct"},
           {"lnk", "file lnk"},
           {"lnk/y", "through the replaced link"},  // lnk is a file now
       })
    entries.push_back(raw_zip_entry(name, content, 8));
  // Traced in order, dup.txt is written three times, a once, c/d once, lnk/x once (landing at
  // real/x), real/x again and then lnk as a file; a/b, c, and lnk/y find a file or a folder in
  // their way. That makes eight.
  auto restored = restore_workspace_backup_locally("w", archive("order.zip", entries));
  ASSERT_TRUE(restored) << restored.error();

  EXPECT_EQ((*restored)["restored_count"], 8);
  auto files = files_of("w");
  // The large content is shortened to "big" so that a mismatch reports readable text.
  for (auto& [name, content] : files) {
    if (content == big) content = "big";
  }
  EXPECT_EQ(files, (std::map<std::string, std::string>{
                       {"dup.txt", "third"}, {"a", "big"}, {"c/d", "big"}, {"real/x", "direct"}, {"lnk", "file lnk"}}));
}

// Each entry is written under a temporary name of its own before it takes
// its place: a name near the system's limit of 255 bytes must still fit.
TEST_F(ImportTest, NamesNearTheLengthLimitAreRestored) {
  std::vector<RawZipEntry> entries;
  // The names are 250 bytes, so the temporary name of each entry has only a few bytes left under
  // the 255 limit.
  for (char c : {'a', 'b', 'c'}) entries.push_back(raw_zip_entry("data/" + std::string(250, c), "x", 8));
  auto restored = restore_workspace_backup_locally("w", archive("long.zip", entries));
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ((*restored)["restored_count"], 3);
  EXPECT_EQ(files_of("w").size(), 3u);
}

// A FIFO would block the open of the archive for ever, /dev/zero never ends.
TEST_F(ImportTest, AnArchiveThatIsNotARegularFileIsRefused) {
  // The FIFO has no writer, so opening it for reading would block; the link leads to a device that
  // never ends.
  ASSERT_EQ(::mkfifo((tmp / "fifo.zip").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", tmp / "zero.zip");
  for (const char* name : {"fifo.zip", "zero.zip"}) {
    auto restored = restore_workspace_backup_locally("w", tmp / name);
    ASSERT_FALSE(restored) << name;
    EXPECT_EQ(restored.error(), "open zip: not a regular file") << name;
  }
}

// A gigabyte of zeros in a megabyte of Deflate restores with little memory;
// the same data under a small recorded size is refused and leaves nothing.
TEST_F(ImportTest, ZipBombRestoresWithBoundedMemory) {
  const std::uint64_t gigabyte = 1ull << 30;
  // The bomb holds a gigabyte of zeros in a Deflate stream small enough to keep the archive under
  // 16 MiB.
  RawZipEntry bomb = testing::deflated_zeros_entry("data/zeros.bin", gigabyte);
  RawZipEntry lying = bomb;
  lying.name = "data/lying.bin";
  // The lying copy holds the same data but records a size of 1000, so its output outgrows the
  // recorded size and the entry is refused.
  lying.size = 1000;
  const fs::path path = archive("bomb.zip", {lying, bomb});
  // The size check makes sure the test archive really compresses the gigabyte before the restore
  // is measured.
  ASSERT_LT(fs::file_size(path), 16u << 20);

  testing::reset_peak_resident();  // only the restore counts
  auto restored = restore_workspace_backup_locally("w", path);
  const std::uint64_t peak = testing::peak_resident_bytes();
  ASSERT_TRUE(restored) << restored.error();
  RecordProperty("peak_resident_kib", std::to_string(peak / 1024));
  // Less than 100 MB resident while a gigabyte is written shows that the entry is streamed to the
  // file and never held whole in memory.
  EXPECT_LT(peak, 100'000'000u) << "peak resident memory";
  EXPECT_EQ((*restored)["restored_count"], 1);
  EXPECT_EQ(fs::file_size(workspace("w") / "data" / "zeros.bin"), gigabyte);
  // The folder holds only zeros.bin, so the refused entry left neither its target nor a temporary
  // file behind.
  EXPECT_EQ(testing::folder_names(workspace("w") / "data"), std::vector<std::string>{"zeros.bin"});
}

// Where entries are still being written is remembered for each folder above
// them: a small archive of many deep names must not cost a copy of every
// such folder's path. A file in the way of each keeps the folders uncreated.
TEST_F(ImportTest, DeepNamesRestoreWithBoundedMemory) {
  std::string deep;
  // The deep part has 1500 levels of "a/", which makes each name over 3000 bytes long.
  for (int level = 0; level < 1500; ++level) deep += "a/";
  std::vector<RawZipEntry> entries;
  for (int i = 0; i < 80; ++i) {
    const std::string first = "x" + std::to_string(i);
    // A file named after each first component means no folder can be made below it, so none of the
    // deep names is restored.
    write("w", first, "");
    // Copies of every folder above one such name would take about 1500 times 1500, or roughly 2.25
    // MB, so 80 names would pass the 100 MB bound below; the archive itself stays under 1 MiB.
    entries.push_back(raw_zip_entry(first + "/" + deep + "f", "x", 0));
  }
  entries.push_back(raw_zip_entry("kept.txt", "kept", 8));
  const fs::path path = archive("deep.zip", entries);
  ASSERT_LT(fs::file_size(path), 1u << 20);

  testing::reset_peak_resident();
  auto restored = restore_workspace_backup_locally("w", path);
  const std::uint64_t peak = testing::peak_resident_bytes();
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_LT(peak, 100'000'000u) << "peak resident memory";
  // Only kept.txt is counted, so every deep entry was passed over without stopping the restore.
  EXPECT_EQ(to_json_text(*restored), R"({"restored_count":1,"status":"ok"})");
  EXPECT_EQ(testing::read_text(workspace("w") / "kept.txt"), "kept");
}

TEST_F(ImportTest, ArchivesThatCannotBeRead) {
  write("src", "identity/SOUL.md", testing::mixed_content(100 * 1024, 5));
  auto exported = build_workspace_backup_zip("src", tmp / "out", false, false);
  ASSERT_TRUE(exported) << exported.error();
  const std::string whole = testing::read_text((*exported)["path"].get<std::string>());
  testing::write_text(tmp / "truncated.zip", whole.substr(0, whole.size() / 2));
  testing::write_text(tmp / "text.zip", "not an archive");

  struct Case {
    std::string id;
    fs::path zip;
    std::string error;
    bool workspace_created;
  };
  // A missing archive is reported before the workspace folder is made, and a bad id before
  // anything else, so those two leave no folder. An unreadable archive is only found out after the
  // folder exists.
  const Case cases[] = {
      {"a", tmp / "missing.zip", "Backup file not found", false},
      {"b", tmp / "text.zip", "read zip: not a zip archive (no end of central directory record; is the file truncated?)",
       true},
      {"c", tmp / "truncated.zip",
       "read zip: not a zip archive (no end of central directory record; is the file truncated?)", true},
      {"d", tmp / "out", "open zip: Is a directory (os error 21)", true},
      {"../e", tmp / "text.zip", "invalid workspace id: ../e", false},
  };
  for (const Case& c : cases) {
    auto restored = import_workspace_backup(c.id, c.zip.string(), no_server);
    ASSERT_FALSE(restored) << c.id;
    EXPECT_EQ(restored.error(), c.error);
    EXPECT_EQ(fs::exists(workspace(c.id)), c.workspace_created) << c.id;
  }
}

// Two copies of the program on one data folder (one started through su or
// sudo) restore two backups of one workspace at once: the workspace held a
// mix of both, each saying it had restored its own. The one asked second now
// waits for the first, and its backup is what the workspace holds.
TEST_F(ImportTest, TwoRestoresOfOneWorkspaceInTwoProcessesEndOneAfterTheOther) {
  // Each backup holds 4000 stored files of 4096 bytes, about 16 MB, so a restore lasts long enough
  // to be paused in its middle.
  auto backup = [&](const std::string& name, char fill) {
    std::vector<RawZipEntry> entries;
    for (int i = 0; i < 4000; ++i)
      entries.push_back(raw_zip_entry("data/memory/" + std::to_string(i) + ".json", std::string(4096, fill), 0));
    return archive(name, entries);
  };
  const fs::path first_zip = backup("first.zip", 'a');
  const fs::path second_zip = backup("second.zip", 'b');
  write("w", "identity/SOUL.md", "soul");
  auto restore = [&](const fs::path& zip) {
    // Each restore runs in its own process of the invoke tool, so the two contend for the folder
    // lock across processes, not just threads.
    return std::make_unique<testing::ToolChild>(std::vector<std::string>{
        (testing::build_dir() / "tallowick-invoke").string(), "import_workspace_backup",
        to_json_text(Json{{"workspaceId", "w"}, {"zipPath", zip.string()}, {"apiPort", no_server}})});
  };
  auto poll = [](const std::function<bool()>& done) {
    for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
  };

  auto first = restore(first_zip);
  // The first restore is paused only once its first file exists and before its last, so it is
  // known to hold the lock mid-restore.
  ASSERT_TRUE(poll([&] { return fs::exists(workspace("w") / "data" / "memory" / "0.json"); }));
  first->pause();
  ASSERT_FALSE(fs::exists(workspace("w") / "data" / "memory" / "3999.json"))
      << "the restore ended before it could be held up";
  auto second = restore(second_zip);
  // The second restore has either ended or is waiting on the workspace folder's lock; the test
  // then goes on whichever is true.
  EXPECT_TRUE(poll([&] { return second->ended() || testing::lock_awaited(workspace("w")); }));
  first->resume();
  const std::string done = "{\"ok\":true,\"value\":{\"restored_count\":4000,\"status\":\"ok\"}}\n";
  EXPECT_EQ(first->finish(), done);
  // Both report all 4000 files restored, and because the second waited, the files below hold only
  // its 'b' content.
  EXPECT_EQ(second->finish(), done);

  std::map<std::string, std::string> expected = {{"identity/SOUL.md", "soul"}};
  for (int i = 0; i < 4000; ++i) expected["data/memory/" + std::to_string(i) + ".json"] = std::string(4096, 'b');
  // The files are compared with == rather than EXPECT_EQ, so a failure prints the short message
  // instead of two maps of 4000 entries.
  EXPECT_TRUE(files_of("w") == expected) << "a mix of both backups";
}

TEST_F(ImportTest, ServerAnswersThroughTheStandin) {
  const fs::path zip = archive("backup.zip", {raw_zip_entry("identity/SOUL.md", "from the server", 8),
                                              raw_zip_entry("manifest.json", "{}", 8)});
  {
    testing::StandinServer server(workspace("w"));
    auto answer = import_workspace_backup("w", zip.string(), server.port());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(to_json_text(*answer), R"({"restored_count":1,"status":"ok"})") << "keys sorted";
    EXPECT_EQ(testing::read_text(workspace("w") / "identity" / "SOUL.md"), "from the server");
  }
  fs::remove_all(workspace("w"));
  // Each failure makes the server answer with an error status, and sometimes with a body that is
  // not valid UTF-8; the status line and body turn into the error.
  const std::pair<std::map<std::string, std::string>, std::string> failures[] = {
      {{{"TALLOWICK_STANDIN_WORKSPACE_STATUS", "500"}},
       R"(Backend returned 500 Internal Server Error: {"detail": "Internal Server Error"})"},
      {{{"TALLOWICK_STANDIN_WORKSPACE_STATUS", "404"}}, R"(Backend returned 404 Not Found: {"detail": "Not Found"})"},
      {{{"TALLOWICK_STANDIN_WORKSPACE_STATUS", "500"}, {"TALLOWICK_STANDIN_WORKSPACE_BODY", "\xff oops"}},
       "Backend returned 500 Internal Server Error: \xEF\xBF\xBD oops"},
  };
  for (const auto& [knobs, want] : failures) {
    testing::StandinServer server(workspace("w"), knobs);
    auto answer = import_workspace_backup("w", zip.string(), server.port());
    ASSERT_FALSE(answer) << want;
    EXPECT_EQ(answer.error(), want);
    // A server that answers, even with an error, is never followed by a local restore, since the
    // request falls back only when no connection is made.
    EXPECT_FALSE(fs::exists(workspace("w") / "identity")) << "nothing restored locally";
  }
  // An empty body with a success status cannot be parsed, and the request's "parse" prefix leads
  // the error.
  testing::StandinServer server(workspace("w"), {{"TALLOWICK_STANDIN_WORKSPACE_BODY", ""}});
  auto answer = import_workspace_backup("w", zip.string(), server.port());
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), StartsWith("parse: "));
}

// What another program on the port, or a broken server, may answer: no
// HTTP at all counts as no answer; a document nested too deep is no JSON.
TEST_F(ImportTest, AnswersThatAreNoUsableHttpOrJson) {
  write("w", "identity/SOUL.md", "soul");
  const fs::path zip = archive("backup.zip", {raw_zip_entry("identity/SOUL.md", "restored", 8)});
  const fs::path out = tmp / "out";
  // 70000 levels of nesting is far past the parser's limit of 512, which the expected message
  // names.
  const std::string deep = std::string(70000, '[') + std::string(70000, ']');
  {
    // The server answers with a line that is not HTTP; the export still writes its archive locally
    // and answers "ok", while the import fails and restores nothing.
    testing::LoopbackHttpServer not_http([](const testing::ReceivedRequest&) { return std::string("SSH-2.0-OpenSSH_9.2\r\n"); });
    auto exported = export_workspace_backup("w", out.string(), false, false, not_http.port());
    ASSERT_TRUE(exported) << exported.error();
    EXPECT_EQ((*exported)["status"], "ok");
    EXPECT_TRUE(fs::exists((*exported)["path"].get<std::string>())) << "the local archive is written";
    auto imported = import_workspace_backup("w", zip.string(), not_http.port());
    ASSERT_FALSE(imported);
    EXPECT_THAT(imported.error(), StartsWith("Backend request failed: "));
    EXPECT_EQ(testing::read_text(workspace("w") / "identity" / "SOUL.md"), "soul") << "nothing restored locally";
  }
  testing::LoopbackHttpServer too_deep([&](const testing::ReceivedRequest&) {
    return testing::LoopbackHttpServer::response(200, "OK", deep, {{"Content-Type", "application/json"}});
  });
  const std::string parse_error = "parse error at line 1, column 513: nested deeper than 512 levels";
  auto exported = export_workspace_backup("w", out.string(), false, false, too_deep.port());
  EXPECT_EQ(exported ? "answered" : exported.error(), "parse response: " + parse_error);
  auto imported = import_workspace_backup("w", zip.string(), too_deep.port());
  // The same parse failure carries "parse response" for the export and the import request's
  // "parse" prefix for the import.
  EXPECT_EQ(imported ? "answered" : imported.error(), "parse: " + parse_error);
}

TEST_F(ImportTest, RunThroughTheCommandTable) {
  // The tool runs with its own HOME and the fixture's root, and its standard output must be strict
  // JSON holding the command's result.
  auto invoke = [&](const std::string& command, const Json& payload) {
    const auto run = testing::run_tool(
        {(testing::build_dir() / "tallowick-invoke").string(), command, to_json_text(payload)},
        {{"HOME", (tmp / "home").string()}, {"TALLOWICK_ROOT", root.string()}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    auto answer = parse_json_strict(run.out);
    return answer ? *answer : Json();
  };
  write("w", "identity/SOUL.md", "soul");
  const Json exported = invoke("export_workspace_backup", {{"workspaceId", "w"},
                                                           {"outputDir", (tmp / "out").string()},
                                                           {"includeUserdata", false},
                                                           {"includeMedia", false},
                                                           {"apiPort", no_server}});
  ASSERT_EQ(exported["ok"], true) << exported;
  const Json imported = invoke("import_workspace_backup",
                               {{"workspaceId", "w2"}, {"zipPath", exported["value"]["path"]}, {"apiPort", no_server}});
  // The archive exported from "w" restores into "w2", and the answer is wrapped in {"ok",
  // "value"}.
  EXPECT_EQ(to_json_text(imported), R"({"ok":true,"value":{"restored_count":1,"status":"ok"}})");

  // 65536 is one past the largest 16-bit port and "18900" is a string, so the arguments are
  // refused before any restore starts.
  for (const Json& port : {Json(65536), Json("18900")}) {
    const Json refused =
        invoke("import_workspace_backup", {{"workspaceId", "w"}, {"zipPath", "/nowhere.zip"}, {"apiPort", port}});
    EXPECT_THAT(refused["error"].get<std::string>(),
                StartsWith("invalid args `apiPort` for command `import_workspace_backup`: "));
  }
}

}  // namespace
}  // namespace tallowick
