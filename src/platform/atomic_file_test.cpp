#include "platform/atomic_file.h"

#include <gtest/gtest.h>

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
  const auto before = testing::tree_listing(dir.path());
  auto folder = open_folder(dir.path());
  ASSERT_TRUE(folder);

  auto file = AtomicFile::create_new_in(*folder);
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE(file->handle().write_all("new content"));
  EXPECT_EQ(testing::tree_listing(dir.path()), before) << "nothing shows while it is written";
  for (const char* name : {"taken", "folder", "dangling"}) {
    auto linked = file->link_new(name);
    ASSERT_TRUE(linked) << name << ": " << linked.error();
    EXPECT_FALSE(*linked) << name;
  }
  EXPECT_EQ(testing::tree_listing(dir.path()), before);
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  auto linked = file->link_new("free");
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_TRUE(*linked);
  EXPECT_EQ(testing::read_text(dir / "free"), "new content");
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
  const std::string name("a\0b", 3);
  EXPECT_EQ(AtomicFile::create(dir / name).error(), kPathHoldsNul);
  EXPECT_EQ(AtomicFile::create_in(*folder, name).error(), kPathHoldsNul);
  auto file = AtomicFile::create_new_in(*folder);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->link_new(name).error(), kPathHoldsNul);
  EXPECT_EQ(testing::folder_names(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tallowick::platform
