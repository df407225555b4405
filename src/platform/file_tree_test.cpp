#include "platform/file_tree.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "testing/fixtures.h"
#include "testing/pid_namespace.h"

namespace tallowick::platform {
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
  testing::write_executable(dir / "bin" / "tool", "#!/bin/sh\n");
  fs::create_symlink("tool", dir / "bin" / "tool-relative");
  fs::create_symlink("/usr/bin/python3", dir / "bin" / "python");
  fs::create_symlink("missing", dir / "dangling");
  fs::create_symlink("..", dir / "sub" / "up");  // a cycle for anything that follows links
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
}

// The paths of a listing below `top`, with what each is.
std::map<std::string, std::string> kinds_below(const fs::path& top, const std::vector<TreeEntry>& entries) {
  std::map<std::string, std::string> out;
  for (const TreeEntry& e : entries) {
    const char* kind = e.info.kind == FileKind::regular     ? "file"
                       : e.info.kind == FileKind::directory ? "dir"
                       : e.info.kind == FileKind::symlink   ? "nowhere"
                                                            : "other";
    EXPECT_TRUE(out.emplace(e.path.lexically_relative(top).string(), kind).second) << e.path << " twice";
  }
  return out;
}

std::vector<TreeEntry> list_tree(const fs::path& top, const EnterFolder& enter = {}) {
  return std::move(list_trees({&top, 1}, enter).front());
}

TEST(ListTrees, FollowsLinksOutButNeverIntoACycle) {
  TempDir tmp;
  make_tree(tmp / "t");
  write_text(tmp / "outside" / "o.txt", "o");
  fs::create_directory_symlink(tmp / "outside", tmp / "t" / "linked");
  EXPECT_EQ(kinds_below(tmp / "t", list_tree(tmp / "t")),
            (std::map<std::string, std::string>{{"a.txt", "file"},
                                                {"sub", "dir"},
                                                {"sub/deep", "dir"},
                                                {"sub/deep/b.txt", "file"},
                                                {"sub/up", "dir"},  // listed, not entered
                                                {"empty", "dir"},
                                                {"bin", "dir"},
                                                {"bin/tool", "file"},
                                                {"bin/tool-relative", "file"},
                                                {"bin/python", "file"},
                                                {"dangling", "nowhere"},
                                                {"pipe", "other"},
                                                {"linked", "dir"},
                                                {"linked/o.txt", "file"}}));
  EXPECT_TRUE(list_tree(tmp / "missing").empty());
  EXPECT_TRUE(list_tree(tmp / "t" / "a.txt").empty());
}

// Levels of folders, each with ten links to the next: walked path by path
// that is 10^levels copies of the last level; each real folder once, it is a
// handful of entries.
TEST(ListTrees, EachRealFolderIsWalkedOnceHoweverManyLinksLeadToIt) {
  TempDir tmp;
  constexpr int kLevels = 5;
  for (int level = 0; level < kLevels; ++level) {
    const fs::path dir = tmp / ("level" + std::to_string(level));
    write_text(dir / "f.txt", std::to_string(level));
    if (level + 1 == kLevels) break;
    for (int link = 0; link < 10; ++link) {
      fs::create_directory_symlink(tmp / ("level" + std::to_string(level + 1)), dir / ("l" + std::to_string(link)));
    }
  }
  const auto entries = list_tree(tmp / "level0");
  std::vector<std::string> files;
  for (const TreeEntry& e : entries) {
    if (e.info.kind == FileKind::regular) files.push_back(testing::read_text(e.path));
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  EXPECT_EQ(entries.size(), 1u + 4u * 11u);  // the files and every link, each listed once
}

TEST(ListTrees, AFolderInTheTreeKeepsItsOwnPathAndLinksComeAfter) {
  TempDir tmp;
  const fs::path top = tmp / "t";
  write_text(top / "real" / "r.txt", "r");
  write_text(tmp / "outside" / "o.txt", "o");
  // Whatever order the system lists them in, the links never take the
  // folder from its own path, and two links to one folder outside give it
  // once.
  for (const char* name : {"a-link", "z-link"}) fs::create_directory_symlink(top / "real", top / name);
  for (const char* name : {"b-out", "c-out"}) fs::create_directory_symlink(tmp / "outside", top / name);
  const auto entries = list_tree(top);
  const auto kinds = kinds_below(top, entries);
  EXPECT_EQ(kinds.count("real/r.txt"), 1u);
  EXPECT_EQ(kinds.count("a-link/r.txt") + kinds.count("z-link/r.txt"), 0u);
  EXPECT_EQ(kinds.count("b-out/o.txt") + kinds.count("c-out/o.txt"), 1u);
  EXPECT_EQ(entries.back().info.kind, FileKind::regular) << "what links lead to comes last";
  EXPECT_EQ(entries.back().path.filename(), "o.txt");
}

TEST(ListTrees, SeveralTopsShareOneWalkAndEnterMayDecline) {
  TempDir tmp;
  write_text(tmp / "one" / "skip" / "s.txt", "s");
  write_text(tmp / "one" / "keep" / "k.txt", "k");
  write_text(tmp / "two" / "t.txt", "t");
  fs::create_directory_symlink(tmp / "two", tmp / "one" / "to-two");
  fs::create_directory_symlink(tmp / "one" / "skip", tmp / "two" / "to-skip");
  const std::vector<fs::path> tops = {tmp / "one", tmp / "two"};
  const auto lists = list_trees(tops, [&](std::size_t, const TreeEntry& folder) {
    return folder.path != tmp / "one" / "skip";
  });
  ASSERT_EQ(lists.size(), 2u);
  // "two" is a top of its own: the link from "one" does not take it. The
  // declined folder is listed but not walked, so a link may still reach it.
  EXPECT_EQ(kinds_below(tmp / "one", lists[0]),
            (std::map<std::string, std::string>{
                {"skip", "dir"}, {"keep", "dir"}, {"keep/k.txt", "file"}, {"to-two", "dir"}}));
  EXPECT_EQ(kinds_below(tmp / "two", lists[1]),
            (std::map<std::string, std::string>{{"t.txt", "file"}, {"to-skip", "dir"}, {"to-skip/s.txt", "file"}}));
}

TEST(CopyTree, MakesTheSameTreeWithLinksAsLinks) {
  TempDir tmp;
  make_tree(tmp / "src");
  auto failed = copy_tree(tmp / "src", tmp / "new" / "dst");  // the FIFO would block an open
  ASSERT_TRUE(failed) << failed.error();
  ASSERT_EQ(failed->size(), 1u);
  EXPECT_EQ(failed->front().source, tmp / "src" / "pipe");
  EXPECT_EQ(failed->front().target, tmp / "new" / "dst" / "pipe");
  EXPECT_EQ(failed->front().error, "a FIFO, socket or device is not copied");

  auto want = tree_listing(tmp / "src");
  want.erase("pipe");  // never opened
  EXPECT_EQ(tree_listing(tmp / "new" / "dst"), want);
  EXPECT_EQ(fs::status(tmp / "new" / "dst" / "bin" / "tool").permissions(),
            fs::status(tmp / "src" / "bin" / "tool").permissions());
}

TEST(CopyTree, IntoAnExistingFolderNamesWhatDidNotArrive) {
  TempDir tmp;
  write_text(tmp / "src" / "a.txt", "new a");
  write_text(tmp / "src" / "b.txt", "new b");
  write_text(tmp / "src" / "c.txt", "new c");
  write_text(tmp / "outside", "untouched");
  write_text(tmp / "dst" / "a.txt", "old a");
  write_text(tmp / "dst" / "b.txt" / "inside", "a folder sits where the file goes");
  fs::create_symlink(tmp / "outside", tmp / "dst" / "c.txt");

  auto failed = copy_tree(tmp / "src", tmp / "dst");
  ASSERT_TRUE(failed) << failed.error();
  ASSERT_EQ(failed->size(), 1u);
  EXPECT_EQ(failed->front().source, tmp / "src" / "b.txt");
  EXPECT_EQ(failed->front().error, "Is a directory (os error 21)");
  EXPECT_EQ(testing::read_text(tmp / "dst" / "a.txt"), "new a");
  EXPECT_EQ(testing::read_text(tmp / "dst" / "c.txt"), "new c");
  EXPECT_FALSE(fs::is_symlink(tmp / "dst" / "c.txt")) << "a link at the target is replaced, not written through";
  EXPECT_EQ(testing::read_text(tmp / "outside"), "untouched");
}

TEST(CopyTree, Errors) {
  TempDir tmp;
  write_text(tmp / "src" / "x", "x");
  write_text(tmp / "file", "x");
  auto r = copy_tree(tmp / "src", tmp / "file" / "dst");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "create dir " + (tmp / "file" / "dst").string() + ": Not a directory (os error 20)");

  r = copy_tree(tmp / "missing", tmp / "dst");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "read dir " + (tmp / "missing").string() + ": No such file or directory (os error 2)");
}

TEST(CopyTree, IntoItsOwnSubfolderEnds) {
  TempDir tmp;
  write_text(tmp / "src" / "a" / "x", "x");
  auto r = copy_tree(tmp / "src", tmp / "src" / "a" / "copy");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(tree_listing(tmp / "src" / "a" / "copy"),
            (std::map<std::string, std::string>{{"a", "dir"}, {"a/x", "file x"}}));
}

// On a FAT stick (here an image mounted through fusefat in the test's own
// mount namespace) two folders whose names differ only in case are one: the
// second to come is named and not merged into the first, whose files stay
// whole.
TEST(CopyTree, NamesThatTheTargetTakesForOneAreNotMerged) {
  const fs::path mkfs = "/usr/sbin/mkfs.vfat", fusefat = "/usr/bin/fusefat";
  if (!fs::exists(mkfs) || !fs::exists(fusefat)) GTEST_SKIP() << "needs dosfstools and fusefat";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  if (!testing::run_in_own_pid_namespace()) return;
  TempDir tmp;
  write_text(tmp / "src" / "Work" / "a.md", "Work's");
  write_text(tmp / "src" / "work" / "a.md", "work's");
  write_text(tmp / "src" / "work" / "b.md", "only work's");
  ASSERT_EQ(testing::run_tool({mkfs.string(), "-C", (tmp / "fat.img").string(), "8192"}).exit_code, 0);
  fs::create_directories(tmp / "stick");
  const auto mounted = testing::run_tool({fusefat.string(), "-o", "rw+", (tmp / "fat.img").string(), (tmp / "stick").string()});
  ASSERT_EQ(mounted.exit_code, 0) << mounted.err;

  auto failed = copy_tree(tmp / "src", tmp / "stick" / "dst");
  ASSERT_TRUE(failed) << failed.error();
  ASSERT_EQ(failed->size(), 1u);
  const std::string second = failed->front().source.filename().string();
  const std::string first = second == "Work" ? "work" : "Work";
  EXPECT_EQ(failed->front().source, tmp / "src" / second);
  EXPECT_EQ(failed->front().error,
            "its name is taken there by another entry of the copy (the file system there takes the two names for one, "
            "as FAT takes names that differ only in case)");
  std::map<std::string, std::string> expected = {{first, "dir"}, {first + "/a.md", "file " + first + "'s"}};
  if (first == "work") expected[first + "/b.md"] = "file only work's";
  EXPECT_EQ(tree_listing(tmp / "stick" / "dst"), expected);
  (void)testing::run_tool({"umount", (tmp / "stick").string()});
}

TEST(DirSizeBytes, CountsRegularFilesOnly) {
  TempDir tmp;
  make_tree(tmp / "src");
  write_text(tmp / "big", std::string(4096, 'z'));
  fs::create_symlink(tmp / "big", tmp / "src" / "link-to-file");
  fs::create_symlink(tmp.path(), tmp / "src" / "link-to-folder");
  // alpha + bravo + the script; links, the FIFO and the cycle add nothing
  EXPECT_EQ(dir_size_bytes(tmp / "src"), 5u + 5u + 10u);
  EXPECT_EQ(dir_size_bytes(tmp / "missing"), 0u);
  EXPECT_EQ(dir_size_bytes(tmp / "big"), 0u);
}

}  // namespace
}  // namespace tallowick::platform
