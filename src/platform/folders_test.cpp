/*
 * Tests the user-folder lookups and environment cleanup of platform/folders.h by pointing HOME and
 * XDG_CONFIG_HOME at temporary folders through ScopedEnv, writing a user-dirs.dirs file or
 * conventional folders there, and comparing what user_folder, drop_unusable_base_dirs and
 * create_downloads_dir answer. Each test, and each table row, builds its own temporary home, so no
 * case sees another's files.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "testing/fixtures.h"

namespace tallowick::platform {
namespace {

namespace fs = std::filesystem;

// One table row: the user-dirs.dirs text (none means no file is written), whether <home>/Downloads
// is made, and the expected answer; a relative expectation is joined to the temporary home, an
// absolute one is taken as it stands.
struct UserDirsCase {
  const char* name;
  std::optional<std::string> user_dirs;  // content of user-dirs.dirs; none: no file
  bool conventional_exists;
  std::optional<std::string> downloads;  // relative to the home folder when not absolute
};

TEST(UserFolder, FromUserDirsElseTheConventionalFolder) {
  const UserDirsCase cases[] = {
      {"home-relative entry", "XDG_DOWNLOAD_DIR=\"$HOME/Fichiers\"\n", true, "Fichiers"},
      {"absolute entry, need not exist", "XDG_DOWNLOAD_DIR=\"/srv/dl/\"\n", false, "/srv/dl"},
      {"last entry wins, comments and blanks", "# XDG_DOWNLOAD_DIR=\"/x\"\n  XDG_DOWNLOAD_DIR = \"/a\"\nXDG_DOWNLOAD_DIR=\"/b\"\n",
       false, "/b"},
      {"escapes undone", "XDG_DOWNLOAD_DIR=\"$HOME/My \\\"DL\\\"\"\n", false, "My \"DL\""},
      {"switched off by naming home, conventional exists", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", true, "Downloads"},
      {"switched off by naming home, nothing else", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", false, std::nullopt},
      {"relative entry is ignored", "XDG_DOWNLOAD_DIR=\"Downloads2\"\n", false, std::nullopt},
      {"unterminated quote is ignored", "XDG_DOWNLOAD_DIR=\"/a\n", false, std::nullopt},
      {"other key only", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", true, "Downloads"},
      {"no file, conventional exists", std::nullopt, true, "Downloads"},
      {"no file, nothing", std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir home;
    testing::ScopedEnv home_env("HOME", home.path().string());
    // XDG_CONFIG_HOME is unset so that config_home falls back to <home>/.config, the folder that
    // user-dirs.dirs is written into below.
    testing::ScopedEnv config_env("XDG_CONFIG_HOME", std::nullopt);
    if (c.user_dirs) {
      fs::create_directories(home / ".config");
      testing::write_text(home / ".config" / "user-dirs.dirs", *c.user_dirs);
    }
    if (c.conventional_exists) fs::create_directories(home / "Downloads");
    std::optional<fs::path> expected;
    // Worked through: "Fichiers" expects <temp home>/Fichiers, "/srv/dl" expects /srv/dl
    // unchanged, and a row with no answer expects none.
    if (c.downloads) expected = c.downloads->starts_with('/') ? fs::path(*c.downloads) : home / *c.downloads;
    EXPECT_EQ(user_folder(UserFolder::Downloads), expected);
  }
}

// A base folder variable that names no folder is dropped, and said; one that
// names a folder, made or still to be made, stays.
TEST(BaseDirs, ThoseThatNameNoFolderAreDropped) {
  testing::TempDir dir;
  testing::write_text(dir / "file", "");
  // Kept: the temporary folder itself and a folder under it that is not made yet. Dropped: the
  // empty value, a relative one, a file, and a path through a file.
  const struct {
    std::string value;
    bool kept;
  } cases[] = {
      {dir.path().string(), true}, {(dir / "new" / "cache").string(), true}, {"", false},
      {"cache", false},            {(dir / "file").string(), false},          {(dir / "file" / "cache").string(), false},
  };
  // The other variables are either set to the existing temporary folder or unset, so
  // XDG_CACHE_HOME is the only entry that any call can report; the last two checks confirm that
  // usable ones survive every call.
  testing::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  testing::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  testing::ScopedEnv state("XDG_STATE_HOME", std::nullopt);
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Set again in each iteration, because a dropped value has been taken out of the environment.
    testing::ScopedEnv cache("XDG_CACHE_HOME", c.value);
    const auto dropped = drop_unusable_base_dirs();
    const char* after = std::getenv("XDG_CACHE_HOME");
    if (c.kept) {
      EXPECT_TRUE(dropped.empty());
      ASSERT_NE(after, nullptr);
      EXPECT_EQ(after, c.value);
    } else {
      // Each dropped assignment is reported as NAME=value, for example "XDG_CACHE_HOME=cache".
      EXPECT_EQ(dropped, std::vector<std::string>{"XDG_CACHE_HOME=" + c.value});
      EXPECT_EQ(after, nullptr);
    }
    EXPECT_NE(std::getenv("XDG_CONFIG_HOME"), nullptr);
    EXPECT_NE(std::getenv("XDG_RUNTIME_DIR"), nullptr);
  }
}

TEST(UserFolder, DesktopReadsItsOwnKeyAndConfigHomeIsHonoured) {
  testing::TempDir home;
  testing::TempDir config;
  testing::ScopedEnv home_env("HOME", home.path().string());
  testing::ScopedEnv config_env("XDG_CONFIG_HOME", config.path().string());
  // With XDG_CONFIG_HOME absolute, the file is read from there and not from <home>/.config.
  // Downloads then has neither an entry nor a conventional folder, so it gets none.
  testing::write_text(config / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  EXPECT_EQ(user_folder(UserFolder::Desktop), home / "Bureau");
  EXPECT_EQ(user_folder(UserFolder::Downloads), std::nullopt);
}

TEST(UserFolder, ConventionalFolderMustBeAFolderAndSpecialFilesAreNotRead) {
  testing::TempDir home;
  testing::ScopedEnv home_env("HOME", home.path().string());
  testing::ScopedEnv config_env("XDG_CONFIG_HOME", std::nullopt);
  // A plain file named Desktop does not count as the conventional folder. With the FIFO left
  // unread, nothing names a desktop folder.
  testing::write_text(home / "Desktop", "a file, not a folder");
  fs::create_directories(home / ".config");
  // A FIFO in place of user-dirs.dirs: opening it would block for ever.
  ASSERT_EQ(::mkfifo((home / ".config" / "user-dirs.dirs").c_str(), 0600), 0);
  EXPECT_EQ(user_folder(UserFolder::Desktop), std::nullopt);
}

TEST(UserFolder, DownloadsDirFallsBackToTheHomeFolderAndIsCreated) {
  testing::TempDir home;
  testing::ScopedEnv home_env("HOME", home.path().string());
  testing::ScopedEnv config_env("XDG_CONFIG_HOME", std::nullopt);
  // value_or turns an error into an empty path, which then fails the comparison.
  EXPECT_EQ(create_downloads_dir().value_or(fs::path()), home / "Downloads");
  EXPECT_TRUE(fs::is_directory(home / "Downloads"));

  // The user-dirs entry takes over from the fallback, and every missing folder down to b is made.
  testing::write_text(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/a/b\"\n");
  EXPECT_EQ(create_downloads_dir().value_or(fs::path()), home / "a" / "b");
  EXPECT_TRUE(fs::is_directory(home / "a" / "b"));

  // blocker is a regular file, so making blocker/dl fails with ENOTDIR, whose OS text ends the
  // error message.
  testing::write_text(home / "blocker", "");
  testing::write_text(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/blocker/dl\"\n");
  const auto refused = create_downloads_dir();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Cannot create Downloads dir: Not a directory (os error 20)");
}

}  // namespace
}  // namespace tallowick::platform
