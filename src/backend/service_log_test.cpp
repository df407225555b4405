/*
 * Checks how tallowick_service_log answers the end of a workspace's server log. A table of file
 * contents and requested sizes is checked against the expected content and truncation flag. A
 * second table puts a folder, a FIFO or links where the log goes and expects the open-error texts.
 */
#include "backend/service_log.h"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "backend/test_fixture.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

using ServiceLogTest = BackendTest;

TEST_F(ServiceLogTest, AnswersTheTailOfTheServerLog) {
  const fs::path log = workspace("w1") / "logs" / "tallowick-serve.log";
  struct Case {
    const char* what;
    std::optional<std::string> file;  // none: no log file
    std::optional<std::uint64_t> tail_bytes;
    std::string content;
    bool truncated;
  };
  // With no size asked, 40000 bytes are read: this file comes back whole and untruncated, and one
  // byte more cuts the first.
  const std::string exactly_default(40000, 'x');
  // Asking 1000000 of these 500000 bytes answers only the last 400000, the 'b's, so the tail stays
  // capped below what was asked.
  const std::string large = std::string(100000, 'a') + std::string(400000, 'b');
  // In the three-byte case, 3 bytes of 'a', E2, 82, AC, '!' take 82, AC, '!': each stray
  // continuation byte becomes U+FFFD.
  const std::vector<Case> cases = {
      {"no log file", std::nullopt, std::nullopt, "", false},
      {"an empty log", "", 0, "", false},
      {"nothing asked of a log", "abc", 0, "", true},
      {"exactly the default", exactly_default, std::nullopt, exactly_default, false},
      {"one byte over the default", "y" + exactly_default, std::nullopt, exactly_default, true},
      {"more than the cap asked", large, 1000000, std::string(400000, 'b'), true},
      {"a cut inside a two-byte character", "a\xC3\xA9", 1, "\uFFFD", true},
      {"a cut inside a three-byte character", "a\xE2\x82\xAC!", 3, "\uFFFD\uFFFD!", true},
      {"bytes that are not UTF-8", "ok\xFF\n", std::nullopt, "ok\uFFFD\n", false},
  };
  for (const auto& c : cases) {
    fs::remove(log);
    if (c.file) testing::write_text(log, *c.file);
    auto tail = tallowick_service_log("w1", c.tail_bytes);
    ASSERT_TRUE(tail) << c.what << ": " << tail.error();
    EXPECT_EQ(tail->path, log.string()) << c.what;
    EXPECT_EQ(tail->content, c.content) << c.what;
    EXPECT_EQ(tail->truncated, c.truncated) << c.what;
  }
  EXPECT_EQ(to_json_text(to_json_value(ServiceLogTail{"p", "c", true})), R"({"path":"p","content":"c","truncated":true})");
}

// A FIFO would block the read for ever and /dev/zero never ends: neither is
// read, and nothing else that is not a regular file either.
TEST_F(ServiceLogTest, ALogThatIsNotARegularFileIsAnError) {
  const fs::path log = workspace("w1") / "logs" / "tallowick-serve.log";
  fs::create_directories(log.parent_path());
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a folder", [&] { fs::create_directory(log); }, "open log failed: Is a directory (os error 21)"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }, "open log failed: not a regular file"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", log); },
       "open log failed: the path leads out of " + workspace("w1").string()},
      {"a link to a FIFO inside",
       [&] {
         // mkfifo fails on an existing name, so a FIFO left by an earlier run is removed first.
         fs::remove(log.parent_path() / "fifo");
         ASSERT_EQ(::mkfifo((log.parent_path() / "fifo").c_str(), 0600), 0);
         // The relative target resolves inside the logs folder, so this link stays beneath the
         // workspace and fails only as no regular file.
         fs::create_symlink("fifo", log);
       },
       "open log failed: not a regular file"},
  };
  for (const auto& c : cases) {
    fs::remove(log);
    c.make();
    auto tail = tallowick_service_log("w1", 10);
    ASSERT_FALSE(tail) << c.what;
    EXPECT_EQ(tail.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace tallowick
