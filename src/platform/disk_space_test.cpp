#include "platform/disk_space.h"

#include <gtest/gtest.h>

#include "testing/fixtures.h"

namespace tallowick::platform {
namespace {

TEST(DiskSpace, AsksTheNearestExistingAncestor) {
  testing::TempDir dir;
  testing::write_text(dir / "file", "x");
  for (const auto& path : {dir.path(), dir / "missing" / "deeper", dir / "file" / "below-a-file"}) {
    const auto bytes = available_disk_bytes(path);
    ASSERT_TRUE(bytes) << path;
    EXPECT_GT(*bytes, 0u) << path;
  }
  // /proc has no free space: a missing path below it must be answered by
  // /proc itself, not by a file system further up.
  EXPECT_EQ(available_disk_bytes("/proc/no-such-entry/x"), std::optional<std::uint64_t>(0));
  EXPECT_GT(available_disk_bytes("relative/missing").value_or(0), 0u) << "climbs to the working folder";
}

}  // namespace
}  // namespace tallowick::platform
