/*
 * Tests AtomicFile against real folder entries in temporary folders. It covers new names that must
 * not replace anything, files released before they are placed, names holding NUL, and replacement
 * limited to regular files. Each test compares the folder's listing, or the contents of its
 * entries, before and after, so a leftover temporary file or a changed entry shows as a failure.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include "platform/system_text.h"
#include "testing/fixtures.h"

namespace tallowick::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(AtomicFile, ANewFileAppearsOnlyWholeAndNeverInPlaceOfAnything) {
  TempDir dir;
  testing::write_text(dir / "taken", "old");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  // The listing taken here is what the folder must still look like while the file is written and
  // after every refused link_new.
  const auto before = testing::tree_listing(dir.path());
  auto folder = open_folder(dir.path());
  ASSERT_TRUE(folder);

  auto file = AtomicFile::create_new_in(*folder);
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE(file->handle().write_all("new content"));
  EXPECT_EQ(testing::tree_listing(dir.path()), before) << "nothing shows while it is written";
  // A regular file, a folder and a dangling link all count as taken: link_new answers false, not
  // an error, and keeps the content for another name.
  for (const char* name : {"taken", "folder", "dangling"}) {
    auto linked = file->link_new(name);
    ASSERT_TRUE(linked) << name << ": " << linked.error();
    EXPECT_FALSE(*linked) << name;
  }
  EXPECT_EQ(testing::tree_listing(dir.path()), before);
  // The dangling link was not followed, or its target would now exist.
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  auto linked = file->link_new("free");
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_TRUE(*linked);
  EXPECT_EQ(testing::read_text(dir / "free"), "new content");
  // Exactly one more entry than before: the new name, and no temporary file beside it.
  EXPECT_EQ(testing::folder_names(dir.path()).size(), before.size() + 1) << "no temporary file is left";
}

TEST(AtomicFile, LetGoBeforeItIsInPlaceItLeavesNothing) {
  TempDir dir;
  testing::write_text(dir / "target", "old");
  const auto before = testing::tree_listing(dir.path());
  auto folder = open_folder(dir.path());
  ASSERT_TRUE(folder);
  {
    auto replacing = AtomicFile::create(dir / "target");
    ASSERT_TRUE(replacing);
    ASSERT_TRUE(replacing->handle().write_all("half"));
    auto adding = AtomicFile::create_new_in(*folder);
    ASSERT_TRUE(adding);
    ASSERT_TRUE(adding->handle().write_all("half"));
  }
  EXPECT_EQ(testing::tree_listing(dir.path()), before);
}

TEST(AtomicFile, ANameHoldingNulIsRefusedNotCutShort) {
  TempDir dir;
  auto folder = open_folder(dir.path());
  ASSERT_TRUE(folder);
  // The name cut at its NUL would be "a"; each call must refuse it with kPathHoldsNul instead of
  // writing there.
  const std::string name("a\0b", 3);
  EXPECT_EQ(AtomicFile::create(dir / name).error(), kPathHoldsNul);
  EXPECT_EQ(AtomicFile::create_in(*folder, name).error(), kPathHoldsNul);
  auto file = AtomicFile::create_new_in(*folder);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->link_new(name).error(), kPathHoldsNul);
  // Nothing was made, not even a trace of create_new_in's file, which was released unplaced.
  EXPECT_EQ(testing::folder_names(dir.path()), std::vector<std::string>{});
}

// A file the user asked for takes the place of a regular file only: a FIFO,
// socket or device there (or behind a link) is refused and stays, also when
// it took the place while the file was written.
TEST(AtomicFile, AFileForTheUserReplacesOnlyARegularFile) {
  TempDir dir;
  testing::write_text(dir / "regular", "old");
  testing::write_text(dir / "elsewhere", "kept");
  fs::create_symlink(dir / "elsewhere", dir / "link-to-regular");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "folder", dir / "link-to-folder");
  // Device nodes need root, so the device case runs only as root.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::mknod((dir / "device").c_str(), S_IFCHR | 0600, makedev(1, 7)), 0);  // /dev/full
  }
  const std::string refused(kNotARegularFile);
  const std::string is_a_folder = "Is a directory (os error 21)";
  // Links to a regular file and dangling links are replaced as links. A folder, also one behind a
  // link, fails with the rename's own error, while a FIFO or a device, direct or linked, gets
  // kNotARegularFile.
  const struct {
    const char* name;
    std::string error;  // empty: replaced
  } cases[] = {
      {"regular", ""},       {"link-to-regular", ""}, {"dangling", ""},
      {"new", ""},           {"fifo", refused},       {"link-to-fifo", refused},
      {"folder", is_a_folder}, {"link-to-folder", is_a_folder}, {"device", refused},
  };
  for (const auto& c : cases) {
    if (std::string(c.name) == "device" && !root) continue;  // only root makes device nodes
    auto file = AtomicFile::create(dir / c.name, 0644, AtomicFile::Replaces::regular_file);
    if (!c.error.empty()) {
      ASSERT_FALSE(file) << c.name;
      EXPECT_EQ(file.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(file) << c.name << ": " << file.error();
    ASSERT_TRUE(file->handle().write_all("new"));
    ASSERT_TRUE(file->commit()) << c.name;
    EXPECT_EQ(testing::read_text(dir / c.name), "new") << c.name;
    EXPECT_FALSE(fs::is_symlink(dir / c.name)) << c.name << ": a link is replaced, not written through";
  }
  // The file a link pointed to is unchanged, because the link itself was replaced.
  EXPECT_EQ(testing::read_text(dir / "elsewhere"), "kept");
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  if (root) {
    EXPECT_TRUE(fs::is_character_file(dir / "device"));
  }

  auto late = AtomicFile::create(dir / "late", 0644, AtomicFile::Replaces::regular_file);
  ASSERT_TRUE(late);
  ASSERT_TRUE(late->handle().write_all("new"));
  // The FIFO takes the name after create accepted it, so only the second look in commit can refuse
  // it.
  ASSERT_EQ(::mkfifo((dir / "late").c_str(), 0600), 0);
  const auto committed = late->commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(), refused);
  EXPECT_TRUE(fs::is_fifo(dir / "late"));
  // After the refused commit, no temporary file of the write remains in the folder.
  for (const auto& name : testing::folder_names(dir.path())) EXPECT_FALSE(is_temp_file_name(name)) << name;
}

}  // namespace
}  // namespace tallowick::platform
