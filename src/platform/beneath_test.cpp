/*
 * Tests resolve_beneath on a folder whose links lead inside, outside and in a loop, and its making
 * of missing folders. Each case walks a path and either reads the file it reaches through the
 * answered folder or compares the error text.
 */
#include "platform/beneath.h"

#include <gtest/gtest.h>

#include "testing/fixtures.h"

namespace tallowick::platform {
namespace {

namespace fs = std::filesystem;

// What the walk reaches, read back through the folder it answers; or its
// error.
std::string reached(const fs::path& root, std::string_view relative) {
  // The entry answered is a folder handle and a name, so the file is opened by name in that
  // folder, as a caller would open it.
  auto entry = resolve_beneath(root, relative);
  if (!entry) return "error: " + entry.error();
  auto file = open_for_reading(entry->folder, entry->name);
  if (!file) return "error: " + file.error();
  return file->read_to_end().value_or("?");
}

TEST(ResolveBeneath, FollowsLinksOnlyWhileTheyStayInside) {
  testing::TempDir tmp;
  const fs::path w = tmp / "w";
  fs::create_directories(w / "d");
  fs::create_directories(tmp / "out");
  testing::write_text(w / "d" / "f", "inside");
  testing::write_text(tmp / "out" / "secret", "outside");
  fs::create_symlink("d/f", w / "rel");
  fs::create_symlink(w / "d" / "f", w / "abs");
  // "up" in d leads back to w, so d/up/d/up/rel stays inside while d/up/.. leaves.
  fs::create_symlink("..", w / "d" / "up");
  fs::create_symlink("d", w / "dir");
  fs::create_symlink("../out/secret", w / "out-rel");
  fs::create_symlink(tmp / "out" / "secret", w / "out-abs");
  fs::create_symlink(tmp / "out", w / "out-dir");
  fs::create_symlink(tmp / "w2", w / "sibling");  // shares the root's name as a prefix
  fs::create_symlink("loop", w / "loop");
  const std::string out = "error: the path leads out of " + w.string();

  struct Case {
    const char* relative;
    std::string expected;
  };
  // The sibling case shows that a target whose path only starts with the root's text counts as
  // outside. "d" names a folder, which cannot be read as a file.
  const Case cases[] = {
      {"d/f", "inside"},
      {"./d//f", "inside"},
      {"rel", "inside"},
      {"abs", "inside"},
      {"dir/f", "inside"},
      {"d/up/d/up/rel", "inside"},
      {"out-rel", out},
      {"out-abs", out},
      {"out-dir/secret", out},
      {"sibling/x", out},
      {"d/up/..", out},
      {"loop", "error: Too many levels of symbolic links (os error 40)"},
      {"d/f/x", "error: Not a directory (os error 20)"},
      {"missing/f", "error: No such file or directory (os error 2)"},
      {"d", "error: Is a directory (os error 21)"},
  };
  for (const Case& c : cases) EXPECT_EQ(reached(w, c.relative), c.expected) << c.relative;
  // No case wrote through to the file outside.
  EXPECT_EQ(testing::read_text(tmp / "out" / "secret"), "outside");
}

TEST(ResolveBeneath, CreatesMissingFoldersOnlyInside) {
  testing::TempDir tmp;
  const fs::path w = tmp / "w";
  fs::create_directories(w);
  fs::create_directories(tmp / "out");
  fs::create_symlink(tmp / "out", w / "out-dir");
  fs::create_symlink("made", w / "inside-link");

  auto made = resolve_beneath(w, "a/b/c", MissingFolders::create);
  ASSERT_TRUE(made) << made.error();
  // With create, the last component is made a folder too, so the walk ends at that folder itself:
  // an empty name.
  EXPECT_EQ(made->name, "");
  EXPECT_TRUE(fs::is_directory(w / "a" / "b" / "c"));
  // The dangling link inside is followed to its target, which is made as a folder with x inside
  // it.
  ASSERT_TRUE(resolve_beneath(w, "inside-link/x", MissingFolders::create));
  EXPECT_TRUE(fs::is_directory(w / "made" / "x")) << "a dangling link inside is made as a folder";

  auto refused = resolve_beneath(w, "out-dir/new", MissingFolders::create);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the path leads out of " + w.string());
  // The refusal comes before anything is made outside.
  EXPECT_TRUE(fs::is_empty(tmp / "out"));

  testing::write_text(w / "file", "x");
  // An existing file as the last component cannot be the folder that create asks for.
  EXPECT_EQ(resolve_beneath(w, "file", MissingFolders::create).error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace tallowick::platform
