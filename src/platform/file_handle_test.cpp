#include "platform/file_handle.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/fixtures.h"

namespace tallowick::platform {
namespace {

TEST(FileHandle, CreateNewSucceedsOnlyWhereNothingExists) {
  testing::TempDir dir;
  const auto path = dir / "start.lock";
  auto first = create_new_file(path);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->has_value());
  auto second = create_new_file(path);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->has_value());

  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.lock");
  auto dangling = create_new_file(dir / "dangling.lock");
  ASSERT_TRUE(dangling);
  EXPECT_FALSE(dangling->has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  EXPECT_EQ(create_new_file(dir / "no" / "f").error(), "No such file or directory (os error 2)");
}

TEST(FileHandle, ReadsFromAnOffsetOfAFileOfKnownSize) {
  testing::TempDir dir;
  testing::write_text(dir / "log", "0123456789");
  auto file = open_for_reading(dir / "log");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size().value_or(0), 10u);
  ASSERT_TRUE(file->seek(7));
  char buffer[16];
  EXPECT_EQ(file->read_some(buffer, sizeof buffer).value_or(0), 3u);
  EXPECT_EQ(std::string(buffer, 3), "789");
  ASSERT_TRUE(file->seek(2));
  EXPECT_EQ(file->read_to_end(5).value(), "23456");
  EXPECT_EQ(file->read_to_end().value(), "789");
  auto missing = open_for_reading(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// A FIFO without a writer would block an ordinary open for ever, and a
// device never ends: neither is opened for reading.
TEST(FileHandle, OpensOnlyRegularFilesForReadingAndNeverBlocks) {
  testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "fifo", dir / "link-to-fifo");
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{.sun_family = AF_UNIX};
  const std::string socket_path = (dir / "sock").string();
  socket_path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);

  for (const char* name : {"fifo", "link-to-fifo", "zero", "sock"}) {
    auto file = open_for_reading(dir / name);
    ASSERT_FALSE(file) << name;
    EXPECT_EQ(file.error(), kNotARegularFile) << name;
  }
  ::close(sock);
  EXPECT_EQ(open_for_reading(dir.path()).error(), "Is a directory (os error 21)");

  // A regular file's handle is left blocking, as its readers expect.
  testing::write_text(dir / "f", "x");
  auto file = open_for_reading(dir / "f");
  ASSERT_TRUE(file);
  EXPECT_EQ(::fcntl(file->fd(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(file->read_to_end().value(), "x");
}

// A log is appended to only when it is a regular file of its own: a FIFO in
// its place would block the writer (a crash report, a server's start) for
// ever, and a link would carry the lines anywhere.
TEST(FileHandle, AppendsOnlyToRegularFilesAndNeverBlocks) {
  testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "read-fifo").c_str(), 0600), 0);
  const int reader = ::open((dir / "read-fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  testing::write_text(dir / "outside", "kept\n");
  std::filesystem::create_symlink(dir / "outside", dir / "link");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  std::filesystem::create_symlink("/dev/null", dir / "null");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{.sun_family = AF_UNIX};
  (dir / "sock").string().copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  std::filesystem::create_directory(dir / "folder");

  const std::pair<const char*, std::string> refused[] = {
      {"fifo", std::string(kNotARegularFile)},   {"read-fifo", std::string(kNotARegularFile)},
      {"link", std::string(kNotARegularFile)},   {"dangling", std::string(kNotARegularFile)},
      {"null", std::string(kNotARegularFile)},   {"sock", std::string(kNotARegularFile)},
      {"folder", "Is a directory (os error 21)"},
  };
  EXPECT_TRUE(testing::returns_without_waiting({dir / "fifo"}, [&] {
    for (const auto& [name, error] : refused) {
      auto file = open_for_append(dir / name);
      ASSERT_FALSE(file) << name;
      EXPECT_EQ(file.error(), error) << name;
    }
  }));
  ::close(sock);
  ::close(reader);
  EXPECT_EQ(testing::read_text(dir / "outside"), "kept\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));

  // A missing log is created, an existing one grows; the handle blocks as
  // its writers expect.
  for (const char* line : {"one\n", "two\n"}) {
    auto log = open_for_append(dir / "log");
    ASSERT_TRUE(log) << log.error();
    EXPECT_EQ(::fcntl(log->fd(), F_GETFL) & O_NONBLOCK, 0);
    ASSERT_TRUE(log->write_all(line));
  }
  EXPECT_EQ(testing::read_text(dir / "log"), "one\ntwo\n");
}

}  // namespace
}  // namespace tallowick::platform
