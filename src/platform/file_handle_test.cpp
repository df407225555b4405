#include "platform/file_handle.h"

#include <gtest/gtest.h>

#include "testing/fixtures.h"

namespace tallowick::platform {
namespace {

TEST(FileHandle, CreateNewSucceedsOnlyWhereNothingExists) {
  testing::TempDir dir;
  const auto path = dir / "start.lock";
  ASSERT_TRUE(create_new_file(path));
  auto second = create_new_file(path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "File exists (os error 17)");

  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.lock");
  EXPECT_FALSE(create_new_file(dir / "dangling.lock"));
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST(FileHandle, ReadsFromAnOffsetOfAFileOfKnownSize) {
  testing::TempDir dir;
  testing::write_text(dir / "log", "0123456789");
  auto file = open_for_read(dir / "log");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size().value_or(0), 10u);
  ASSERT_TRUE(file->seek(7));
  char buffer[16];
  EXPECT_EQ(file->read_some(buffer, sizeof buffer).value_or(0), 3u);
  EXPECT_EQ(std::string(buffer, 3), "789");
  auto missing = open_for_read(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tallowick::platform
