/*
 * Tests for the platform's whole-file calls on a fresh TempDir each: atomic replacement, the
 * naming and clean-up of its temporary files, reading with and without a missing file, in-place
 * writing, create-only writing and paths that hold a NUL. Each test checks the files left behind,
 * their content and permission bits, besides the answers.
 */
#include "platform/file_io.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/file_handle.h"
#include "platform/paths.h"
#include "platform/system_text.h"
#include "testing/fixtures.h"

namespace tallowick::platform {
namespace {

using testing::TempDir;

TEST(WriteFileAtomic, ReplacesWholeAndLeavesNoTemporaryFiles) {
  TempDir dir;
  const auto file = dir / "state.json";
  ASSERT_TRUE(write_file_atomic(file, "one", 0600));
  EXPECT_EQ(testing::read_text(file), "one");
  EXPECT_EQ(testing::file_mode(file), 0600u);
  ::chmod(file.c_str(), 0640);
  // No mode is passed here, so the default 0644 would apply to a new file; the existing target's
  // 0640 must win instead.
  ASSERT_TRUE(write_file_atomic(file, "two"));
  EXPECT_EQ(testing::read_text(file), "two");
  EXPECT_EQ(testing::file_mode(file), 0640u) << "an existing file keeps its permissions";
  // Exactly one entry, the target, shows that each temporary file was renamed into place and none
  // was left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(WriteFileAtomic, ReplacesALinkInsteadOfWritingThroughIt) {
  TempDir dir;
  testing::write_text(dir / "target", "keep");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  // The rename replaces the link's own entry, so the link becomes a regular file and the file it
  // pointed to keeps "keep".
  ASSERT_TRUE(write_file_atomic(dir / "link", "new"));
  EXPECT_EQ(testing::read_text(dir / "target"), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "link"));
}

// The temporary name is short and random: a target name near the limit of
// 255 bytes still fits, and files left by killed processes (of this or an
// older scheme, with any pid) are not in the way.
TEST(WriteFileAtomic, TemporaryNamesNeitherOverflowNorCollide) {
  TempDir dir;
  const std::string long_name(250, 'n');
  ASSERT_TRUE(write_file_atomic(dir / long_name, "long")) << "a name of 250 bytes";
  EXPECT_EQ(testing::read_text(dir / long_name), "long");
  // Fifty leftovers named ".state.json.tmp-<own pid>-0" to "-49" fill every name a pid-and-counter
  // scheme would try first for this target.
  for (int n = 0; n < 50; ++n) testing::write_text(dir / (".state.json.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n)), "");
  ASSERT_TRUE(write_file_atomic(dir / "state.json", "saved"));
  EXPECT_EQ(testing::read_text(dir / "state.json"), "saved");
}

TEST(RemoveStaleTempFiles, RemovesOnlyOldTemporaryFilesOfOurOwn) {
  TempDir dir;
  const std::string own = std::to_string(::getpid());
  // Names that must count as temporary: with a pid and 16 hex digits, with the hex digits alone,
  // and the ".<name>.tmp-<pid>-<n>" form.
  const std::vector<std::string> ours = {".tallowick-" + own + "-0123456789abcdef.tmp", ".tallowick-0123456789abcdef.tmp",
                                         ".state.json.tmp-4242-0", ".x.tmp-1-17"};
  // Each differs from an accepted form in one detail, such as "g" not being a hex digit, an empty
  // or zero pid, "1x" or "_" where digits and "-" belong, no counter, or no leading dot.
  const std::vector<std::string> others = {".tallowick-0123456789abcdeg.tmp", ".tallowick--0123456789abcdef.tmp",
                                           ".tallowick-0-0123456789abcdef.tmp", ".tallowick-1x-0123456789abcdef.tmp",
                                           ".tallowick-12_0123456789abcdef.tmp", "state.json", ".env", ".x.tmp-1-",
                                           "a.tmp-1-2x"};
  for (const auto& name : ours) testing::write_text(dir / name, "");
  for (const auto& name : others) testing::write_text(dir / name, "");
  for (const auto& name : ours) EXPECT_TRUE(is_temp_file_name(name)) << name;
  for (const auto& name : others) EXPECT_FALSE(is_temp_file_name(name)) << name;

  // Every file was just written, so all are younger than the one-hour age and none is removed.
  EXPECT_EQ(remove_stale_temp_files(dir.path(), std::chrono::hours(1)), 0u) << "fresh ones may still be written";
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  // Ageing every file, ours and others alike, by two hours shows that age alone never selects a
  // file: only the four temporary names go.
  for (const auto& name : ours) std::filesystem::last_write_time(dir / name, old);
  for (const auto& name : others) std::filesystem::last_write_time(dir / name, old);
  EXPECT_EQ(remove_stale_temp_files(dir.path(), std::chrono::hours(1)), ours.size());
  auto left = testing::folder_names(dir.path());
  std::sort(left.begin(), left.end());
  auto expected = others;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

// A temporary file whose writer has ended will never be put in place, however
// fresh: a process killed between naming a new file and renaming it.
TEST(RemoveStaleTempFiles, RemovesFreshOnesWhoseWriterHasEnded) {
  TempDir dir;
  // The child exits at once and is reaped, so its pid names a process that has ended.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string gone = ".tallowick-" + std::to_string(child) + "-0123456789abcdef.tmp";
  // The test process and its parent are alive, and a name without a pid names no writer to check,
  // so all three stay while younger than the hour.
  const std::vector<std::string> kept = {".tallowick-" + std::to_string(::getpid()) + "-0123456789abcdef.tmp",
                                         ".tallowick-" + std::to_string(::getppid()) + "-0123456789abcdef.tmp",
                                         ".tallowick-0123456789abcdef.tmp"};
  testing::write_text(dir / gone, "");
  for (const auto& name : kept) testing::write_text(dir / name, "");
  // Only the ended child's file goes, fresh as it is.
  EXPECT_EQ(remove_stale_temp_files(dir.path(), std::chrono::hours(1)), 1u);
  auto left = testing::folder_names(dir.path());
  std::sort(left.begin(), left.end());
  auto expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

TEST(WriteFileAtomic, ReportsTheOsError) {
  TempDir dir;
  auto r = write_file_atomic(dir / "missing" / "f", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST(ReadFile, MissingIsNoneOtherErrorsAreErrors) {
  TempDir dir;
  auto missing = read_file_if_exists(dir / "nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  // Only absence becomes none; a folder in the file's place is still an error.
  auto folder = read_file_if_exists(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
  // The content holds a NUL byte and must come back with all three bytes, not cut at the NUL.
  testing::write_text(dir / "f", std::string("a\0b", 3));
  EXPECT_EQ(read_file(dir / "f").value(), std::string("a\0b", 3));
}

TEST(WriteFile, TruncatesInPlaceAndKeepsLinksAndMode) {
  TempDir dir;
  testing::write_text(dir / "target", "a long old text");
  ::chmod((dir / "target").c_str(), 0640);
  std::filesystem::create_symlink(dir / "target", dir / "link");
  // Unlike write_file_atomic, the write goes through the link into "target", which keeps its 0640
  // while the link stays a link.
  ASSERT_TRUE(write_file(dir / "link", "new"));
  EXPECT_EQ(testing::read_text(dir / "target"), "new");
  EXPECT_EQ(testing::file_mode(dir / "target"), 0640u);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
  // A new file gets the mode passed, 0600 here.
  ASSERT_TRUE(write_file(dir / "fresh", "x", 0600));
  EXPECT_EQ(testing::file_mode(dir / "fresh"), 0600u);
  EXPECT_EQ(write_file(dir.path(), "x").error(), "Is a directory (os error 21)");
}

TEST(WriteNewFile, WritesOnlyWhereNothingIs) {
  TempDir dir;
  EXPECT_EQ(write_new_file(dir / "f", "one", 0600).value(), true);
  EXPECT_EQ(testing::read_text(dir / "f"), "one");
  EXPECT_EQ(testing::file_mode(dir / "f"), 0600u);
  EXPECT_EQ(write_new_file(dir / "f", "two").value(), false);
  EXPECT_EQ(testing::read_text(dir / "f"), "one");

  // Neither a link to a file nor a dangling link is written through.
  std::filesystem::create_symlink(dir / "f", dir / "to-file");
  std::filesystem::create_symlink(dir / "elsewhere", dir / "dangling");
  // Both links count as existing entries, so nothing is written, and the dangling link's
  // destination is never created.
  EXPECT_EQ(write_new_file(dir / "to-file", "x").value(), false);
  EXPECT_EQ(write_new_file(dir / "dangling", "x").value(), false);
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
  EXPECT_EQ(testing::read_text(dir / "f"), "one");

  EXPECT_EQ(write_new_file(dir / "no" / "f", "x").error(), "No such file or directory (os error 2)");
}

// The system reads a path up to its first NUL: "x\0y" would be "x".
TEST(FileIo, APathHoldingNulNamesNothing) {
  TempDir dir;
  testing::write_text(dir / "x", "other file");
  // The path is "x", a NUL, then "y"; read up to its NUL it would name the existing file "x".
  const auto path = dir / std::string("x\0y", 3);
  EXPECT_FALSE(path_exists(path));
  EXPECT_FALSE(entry_exists(path));
  EXPECT_EQ(read_file(path).error(), kPathHoldsNul);
  EXPECT_EQ(write_file(path, "new").error(), kPathHoldsNul);
  EXPECT_EQ(remove_entry(path).error(), kPathHoldsNul);
  EXPECT_EQ(create_dir_all(path / "sub").error(), kPathHoldsNul);
  EXPECT_EQ(open_folder(path).error(), kPathHoldsNul);
  EXPECT_EQ(canonical_path(path).error(), kPathHoldsNul);
  EXPECT_EQ(weakly_canonical_path(path).error(), kPathHoldsNul);
  // The folder still holds only "x" with its first content, so no call above touched it.
  EXPECT_EQ(testing::tree_listing(dir.path()), (std::map<std::string, std::string>{{"x", "file other file"}}));
}

}  // namespace
}  // namespace tallowick::platform
