/*
 * Tests remove_tree and make_tree_owner_writable on a fresh TreeWithLinksOut per test. The
 * fixture's `outside` folder is the target of every link. Each test checks that it is left
 * unchanged, so following a link would show up as a lost or changed file there.
 */
#include "platform/remove_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/fixtures.h"

namespace tallowick::platform {
namespace {

namespace fs = std::filesystem;

// A tree with links that lead out of it: to a folder, to a file, and one
// link that is the tree's top itself.
struct TreeWithLinksOut {
  // Declared first: `outside` and `tree` are initialised from it, and members initialise in
  // declaration order.
  testing::TempDir dir;
  fs::path outside = dir / "outside";
  fs::path tree = dir / "tree";
  TreeWithLinksOut() {
    testing::write_text(outside / "keep.txt", "keep");
    testing::write_text(tree / "a" / "b" / "f.txt", "x");
    testing::write_text(tree / "top.txt", "y");
    fs::create_directory_symlink(outside, tree / "a" / "to-outside");
    fs::create_symlink(outside / "keep.txt", tree / "a" / "b" / "to-file");
    // This link sits beside `tree`, not in it, so it outlives the first removal and can be removed
    // on its own as a top.
    fs::create_directory_symlink(outside, dir / "link-as-top");
  }
};

TEST(RemoveTree, RemovesLinksAsLinksAndNothingOutside) {
  TreeWithLinksOut t;
  ASSERT_TRUE(remove_tree(t.tree, {}).complete());
  // symlink_status, so that a link left behind at the spot would still count as present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.tree)));
  ASSERT_TRUE(remove_tree(t.dir / "link-as-top", {}).complete());
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.dir / "link-as-top")));
  // keep.txt is still there although to-outside, to-file and link-as-top all led to it.
  EXPECT_EQ(testing::tree_listing(t.outside), (std::map<std::string, std::string>{{"keep.txt", "file keep"}}));
  // A path that does not exist removes as complete.
  EXPECT_TRUE(remove_tree(t.dir / "missing", {}).complete());
}

TEST(RemoveTree, ARefusedEntryStaysWithItsFoldersAndTheRestGoes) {
  TreeWithLinksOut t;
  // Refusing only f.txt keeps it, and a and a/b stay too because they are not empty. top.txt and
  // both links still go, and no mount point is reported.
  const auto removed = remove_tree(t.tree, [&](const fs::path& p) { return p == t.tree / "a" / "b" / "f.txt"; });
  EXPECT_EQ(removed.error, "Permission denied (os error 13)");
  EXPECT_FALSE(removed.mount_point);
  EXPECT_EQ(testing::tree_listing(t.tree),
            (std::map<std::string, std::string>{{"a", "dir"}, {"a/b", "dir"}, {"a/b/f.txt", "file x"}}));
}

TEST(RemoveTree, OwnerWritableOpensReadOnlyFoldersAndLeavesLinkTargetsAlone) {
  TreeWithLinksOut t;
  fs::permissions(t.outside / "keep.txt", fs::perms(0444));
  fs::permissions(t.outside, fs::perms(0555));
  fs::permissions(t.tree / "a" / "b" / "f.txt", fs::perms(0444));
  fs::permissions(t.tree / "a" / "b", fs::perms(0500));
  // A folder at 0000 must be opened before the walk can enter it and reach b and f.txt.
  fs::permissions(t.tree / "a", fs::perms(0000));
  make_tree_owner_writable(t.tree);
  EXPECT_EQ(testing::file_mode(t.tree / "a"), 0700u);
  EXPECT_EQ(testing::file_mode(t.tree / "a" / "b"), 0700u);
  // Owner write added to 0444 gives 0644; both folders above come to 0700. The read-only target
  // `outside` keeps 0555, although to-outside points at it.
  EXPECT_EQ(testing::file_mode(t.tree / "a" / "b" / "f.txt"), 0644u);
  EXPECT_EQ(testing::file_mode(t.outside / "keep.txt"), 0444u);
  EXPECT_EQ(testing::file_mode(t.outside), 0555u);
}

}  // namespace
}  // namespace tallowick::platform
