/*
 * Tests copy_dir_recursive and dir_size_bytes on real trees in a temporary folder. make_tree
 * builds a source with every kind of entry the copy must handle. Standard error is captured around
 * each copy so the exact report lines can be checked next to the returned count. tree_listing
 * compares whole trees at once.
 */
#include "root/dir_tree.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::tree_listing;
using testing::write_text;

// A tree with every kind of entry a data root holds: nested folders, an
// empty one, an executable, links of every sort and a FIFO.
void make_tree(const fs::path& dir) {
  write_text(dir / "a.txt", "alpha");
  write_text(dir / "sub" / "deep" / "b.txt", "bravo");
  fs::create_directories(dir / "empty");
  // These ten bytes are the script's share in the size test's expected sum.
  testing::write_executable(dir / "bin" / "tool", "#!/bin/sh\n");
  // A relative link must come out with the same text, "tool", and not be resolved against the
  // source.
  fs::create_symlink("tool", dir / "bin" / "tool-relative");
  fs::create_symlink("/usr/bin/python3", dir / "bin" / "python");
  // A dangling link must still be copied as a link, because the copy never checks where a link
  // points.
  fs::create_symlink("missing", dir / "dangling");
  fs::create_symlink("..", dir / "sub" / "up");  // a cycle for anything that follows links
  // A failing ASSERT here leaves only this helper, so the calling test goes on with a partial
  // tree.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
}

TEST(DirTree, CopyMakesTheSameTreeWithLinksAsLinks) {
  TempDir tmp;
  make_tree(tmp / "src");
  ::testing::internal::CaptureStderr();
  // Neither new nor new/dst exists yet, so the copy has to create both.
  auto failed = copy_dir_recursive(tmp / "src", tmp / "new" / "dst");  // the FIFO would block an open
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "copy file " + (tmp / "src" / "pipe").string() + " -> " +
                                                          (tmp / "new" / "dst" / "pipe").string() +
                                                          ": a FIFO, socket or device is not copied\n");
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(*failed, 1u) << "the FIFO did not arrive";

  auto want = tree_listing(tmp / "src");
  // The listing is keyed by relative path, so only the FIFO's entry is dropped from the expected
  // tree.
  want.erase("pipe");  // never opened
  EXPECT_EQ(tree_listing(tmp / "new" / "dst"), want);
  // Comparing permissions shows that the executable bit survives the file copy.
  EXPECT_EQ(fs::status(tmp / "new" / "dst" / "bin" / "tool").permissions(),
            fs::status(tmp / "src" / "bin" / "tool").permissions());
}

// Three clashes at the target: a.txt is a file that gets overwritten, b.txt is a folder that
// clear_place keeps, so that copy fails, and c.txt is a link that gets replaced. Only b.txt is
// counted.
TEST(DirTree, CopyIntoAnExistingFolderCountsWhatDidNotArrive) {
  TempDir tmp;
  write_text(tmp / "src" / "a.txt", "new a");
  write_text(tmp / "src" / "b.txt", "new b");
  write_text(tmp / "src" / "c.txt", "new c");
  write_text(tmp / "outside", "untouched");
  write_text(tmp / "dst" / "a.txt", "old a");
  // Writing a file inside b.txt makes b.txt a folder.
  write_text(tmp / "dst" / "b.txt" / "inside", "a folder sits where the file goes");
  // The link points outside dst. The check on outside shows the copy replaced the link and did not
  // write through it.
  fs::create_symlink(tmp / "outside", tmp / "dst" / "c.txt");

  ::testing::internal::CaptureStderr();
  auto failed = copy_dir_recursive(tmp / "src", tmp / "dst");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(*failed, 1u);
  // Only the prefix is compared, because the reason after it is the system's error text.
  EXPECT_TRUE(err.starts_with("copy file " + (tmp / "src" / "b.txt").string() + " -> " +
                              (tmp / "dst" / "b.txt").string() + ": "))
      << err;
  EXPECT_EQ(testing::read_text(tmp / "dst" / "a.txt"), "new a");
  EXPECT_EQ(testing::read_text(tmp / "dst" / "c.txt"), "new c");
  EXPECT_FALSE(fs::is_symlink(tmp / "dst" / "c.txt")) << "a link at the target is replaced, not written through";
  EXPECT_EQ(testing::read_text(tmp / "outside"), "untouched");
}

TEST(DirTree, CopyErrors) {
  TempDir tmp;
  write_text(tmp / "src" / "x", "x");
  write_text(tmp / "file", "x");
  // The parent "file" is a regular file, so creating the target fails before the source is read.
  auto r = copy_dir_recursive(tmp / "src", tmp / "file" / "dst");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "create dir " + (tmp / "file" / "dst").string() + ": Not a directory (os error 20)");

  // The target is created before the missing source is listed, so dst is left behind as an empty
  // folder.
  r = copy_dir_recursive(tmp / "missing", tmp / "dst");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "read dir " + (tmp / "missing").string() + ": No such file or directory (os error 2)");
}

TEST(DirTree, CopyIntoItsOwnSubfolderEnds) {
  TempDir tmp;
  write_text(tmp / "src" / "a" / "x", "x");
  // The target lies inside the source. The copy holds a and a/x but no nested copy, because the
  // recursion skips the folder it is writing into.
  auto r = copy_dir_recursive(tmp / "src", tmp / "src" / "a" / "copy");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(tree_listing(tmp / "src" / "a" / "copy"),
            (std::map<std::string, std::string>{{"a", "dir"}, {"a/x", "file x"}}));
}

TEST(DirTree, SizeCountsRegularFilesOnly) {
  TempDir tmp;
  make_tree(tmp / "src");
  // big lies outside src and is reached only through a link, so its 4096 bytes would show in the
  // sum if a link were followed.
  write_text(tmp / "big", std::string(4096, 'z'));
  fs::create_symlink(tmp / "big", tmp / "src" / "link-to-file");
  // This link leads back to a folder that holds src, so a follower would loop.
  fs::create_symlink(tmp.path(), tmp / "src" / "link-to-folder");
  // alpha + bravo + the script; links, the FIFO and the cycle add nothing
  EXPECT_EQ(dir_size_bytes(tmp / "src"), 5u + 5u + 10u);
  EXPECT_EQ(dir_size_bytes(tmp / "missing"), 0u);
  // A regular file is not a folder, so it gives 0 just as a missing path does.
  EXPECT_EQ(dir_size_bytes(tmp / "big"), 0u);
}

}  // namespace
}  // namespace tallowick
