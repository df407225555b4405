/*
 * Exercises pid files against a temporary data root: reading both stored forms, writing pretty
 * JSON with a time stamp, and listing the run folder. The read test rewrites one file per case and
 * compares every field. The listing test mixes valid, foreign and broken names to show what is
 * passed over.
 */
#include "backend/pid_file.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "backend/test_fixture.h"
#include "core/clock.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

class PidFileTest : public BackendTest {
 protected:
  // Writes raw content under <root>/run without going through write_pid_file, so any bytes can be
  // tried.
  void put(const std::string& name, const std::string& content) { testing::write_text(root / "run" / name, content); }
};

TEST_F(PidFileTest, ReadsTheJsonFormAndTheLegacyNumber) {
  struct Case {
    std::string content;
    std::optional<PidFileData> expected;
  };
  const std::string local = default_started_by();
  // Legacy text is trimmed and then must be digits with an optional "+", non-zero and within 32
  // bits. JSON needs an integer pid, non-negative integer times, a string tag, unique keys and
  // nothing after the value. It accepts unknown keys, any key order and a positional array of up
  // to the three fields. A zero JSON pid falls back to the legacy parse, which rejects the brace.
  const std::vector<Case> cases = {
      {" 4242\n", PidFileData{4242, local, 0}},
      {"+17", PidFileData{17, local, 0}},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"+", std::nullopt},
      {"12ab", std::nullopt},
      {"4294967296", std::nullopt},
      {"\xff" "4242", std::nullopt},
      {R"({"pid":0})", std::nullopt},
      {R"({"pid":7})", PidFileData{7, local, 0}},
      {R"({"pid":7.0})", std::nullopt},
      {R"({"pid":7,"started_at":-1})", std::nullopt},
      {R"({"pid":7,"started_at":1.5})", std::nullopt},
      {R"({"pid":7,"started_by":null})", std::nullopt},
      {R"({"pid":7,"pid":8})", std::nullopt},
      {R"({"pid":7} x)", std::nullopt},
      {R"({"pid":4294967295})", PidFileData{4294967295u, local, 0}},
      {R"({"pid":4294967296})", std::nullopt},
      {"\u3000{\"extra\":[1],\"started_at\":18446744073709551615,\"started_by\":\"external\",\"pid\":7}\n",
       PidFileData{7, "external", 18446744073709551615ull}},
      {R"([8])", PidFileData{8, local, 0}},
      {R"([8,"external",9])", PidFileData{8, "external", 9}},
      {R"([8,"external",9,10])", std::nullopt},
      // Far larger than any record: not read, however it ends.
      {"4242" + std::string(2 << 20, ' '), std::nullopt},
  };
  for (const auto& c : cases) {
    put("tallowick-w1.pid", c.content);
    auto got = read_pid_file("w1");
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.content;
    if (!got) continue;
    EXPECT_EQ(got->pid, c.expected->pid) << c.content;
    EXPECT_EQ(got->started_by, c.expected->started_by) << c.content;
    EXPECT_EQ(got->started_at, c.expected->started_at) << c.content;
  }
  // A missing file reads as none, not as an error.
  EXPECT_FALSE(read_pid_file("missing"));
  EXPECT_EQ(local.size(), 5u);
  EXPECT_TRUE(std::all_of(local.begin(), local.end(), [](char c) { return c >= 'a' && c <= 'z'; }));
}

TEST_F(PidFileTest, WritesPrettyJsonWithTheStarterTagAndTheTime) {
  // Without the run folder the atomic create fails, and its system error is passed on behind the
  // prefix.
  auto missing_run_dir = write_pid_file("w1", 4242);
  ASSERT_FALSE(missing_run_dir);
  EXPECT_EQ(missing_run_dir.error(), "write pid file: No such file or directory (os error 2)");

  fs::create_directories(root / "run");
  // The stamp must fall between clock readings taken around the write, in unix seconds.
  const auto before = unix_seconds();
  ASSERT_TRUE(write_pid_file("w1", 4242));
  const auto after = unix_seconds();
  const std::string bytes = testing::read_text(root / "run" / "tallowick-w1.pid");
  const std::string head = "{\n  \"pid\": 4242,\n  \"started_by\": \"" + default_started_by() + "\",\n  \"started_at\": ";
  ASSERT_TRUE(bytes.starts_with(head)) << bytes;
  ASSERT_TRUE(bytes.ends_with("\n}")) << bytes;
  // The digits between the head and the closing "\n}" are the stamp.
  const auto stamp = std::stoull(bytes.substr(head.size(), bytes.size() - head.size() - 2));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(read_pid_file("w1")->started_at, stamp);

  remove_pid_file("w1");
  EXPECT_FALSE(fs::exists(root / "run" / "tallowick-w1.pid"));
  remove_pid_file("w1");  // already gone: nothing to report
}

TEST_F(PidFileTest, ListsTheReadablePidFilesOfTheRunFolder) {
  // A missing run folder lists as empty rather than failing.
  EXPECT_TRUE(list_pid_files().empty()) << "no run folder";

  put("tallowick-w1.pid", R"({"pid":11,"started_by":"external","started_at":5})");
  put("tallowick-w1.lock", "");
  put("notes.txt", "12");
  put("tallowick-broken.pid", "not a pid");
  // The prefix and the suffix twice: read through the path of w1.
  put("tallowick-tallowick-w1.pid.pid", "99");
  // The prefix match is case-sensitive, so this file is skipped.
  put("Tallowick-w3.pid", "13");

  auto entries = list_pid_files();
  // Sorted by path, the doubled name comes first because "tallowick-t" precedes "tallowick-w".
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.pid_file_path < b.pid_file_path; });
  ASSERT_EQ(entries.size(), 2u);
  // Both entries carry w1's data; the "99" in the doubled file is never read.
  for (const auto& e : entries) {
    EXPECT_EQ(e.workspace_id, "w1");
    EXPECT_EQ(e.started_by, "external");
    EXPECT_EQ(e.pid, 11u);
    EXPECT_EQ(e.started_at, 5u);
  }
  EXPECT_EQ(entries[0].pid_file_path, (root / "run" / "tallowick-tallowick-w1.pid.pid").string());
  EXPECT_EQ(entries[1].pid_file_path, (root / "run" / "tallowick-w1.pid").string());
  EXPECT_TRUE(fs::exists(root / "run" / "tallowick-broken.pid")) << "the listing deletes nothing";
}

}  // namespace
}  // namespace tallowick
