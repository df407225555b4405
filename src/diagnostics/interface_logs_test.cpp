/*
 * Tests for the interface logs: the frontend log's size cut-back and line writing, the naming,
 * header and appending of onboarding logs, and where log exports land. The fixture points
 * TALLOWICK_ROOT and HOME into a fresh temporary folder, so every log is expected under root/logs.
 * Many cases also plant a FIFO, a folder or a link where a log should be, and check that the call
 * refuses it, returns without blocking, and leaves the planted thing and its target as they were.
 */
#include "diagnostics/interface_logs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "core/clock.h"
#include "testing/fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder. XDG_CONFIG_HOME is unset, so the export test's
// user-dirs.dirs is looked for under HOME/.config.
class InterfaceLogsTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  fs::path root = tmp / "root";
  fs::path home = tmp / "home";
  fs::path logs = root / "logs";
  testing::ScopedEnv root_env{"TALLOWICK_ROOT", root.string()};
  testing::ScopedEnv home_env{"HOME", home.string()};
  testing::ScopedEnv config_env{"XDG_CONFIG_HOME", std::nullopt};
};

TEST_F(InterfaceLogsTest, FrontendLogIsCutBackBeforeAnAppendOnceAbove5MiB) {
  // k5MiB is 5242880 bytes and k2MiB is 2097152. tail_with_newline is (2097152 - 10) 'b's, one
  // line feed and the 9 bytes of "kept-line", which makes exactly 2 MiB.
  constexpr std::size_t k5MiB = 5 * 1024 * 1024, k2MiB = 2 * 1024 * 1024;
  // The file before the call, and what it holds after appending "new".
  const std::string tail_with_newline = std::string(k2MiB - 10, 'b') + "\nkept-line";
  // Only a file strictly above 5 MiB is cut back. Case two keeps what follows the first line feed
  // in the last 2 MiB, which is just "kept-line". Case three has no line feed in its last 2 MiB,
  // so all 2 MiB of 'c' are kept, and the 3 MiB + 1 of line feeds before them are dropped.
  const struct {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"exactly 5 MiB: left alone", std::string(k5MiB, 'a'), std::string(k5MiB, 'a') + "new\n"},
      {"one byte more, a line feed in the last 2 MiB", std::string(k5MiB + 1 - tail_with_newline.size(), 'a') +
                                                          tail_with_newline,
       "kept-line" "new\n"},
      {"one byte more, no line feed in the last 2 MiB", std::string(k5MiB + 1 - k2MiB, '\n') + std::string(k2MiB, 'c'),
       std::string(k2MiB, 'c') + "new\n"},
  };
  // The file is rewritten before each case, so no case sees the append of the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_text(logs / "frontend.log", c.before);
    ASSERT_TRUE(append_frontend_log({"new"}));
    EXPECT_TRUE(testing::read_text(logs / "frontend.log") == c.after);
  }
}

TEST_F(InterfaceLogsTest, FrontendLinesAreWrittenAsTheyCome) {
  // The log folder is created only when there is something to write.
  ASSERT_TRUE(append_frontend_log({}));
  EXPECT_FALSE(fs::exists(root)) << "an empty batch creates nothing";
  // Each entry gets one line feed added and is otherwise written as it is: an entry holding a line
  // feed stays two lines, and an empty entry becomes a blank line.
  ASSERT_TRUE(append_frontend_log({"a", "two\nlines", ""}));
  ASSERT_TRUE(append_frontend_log({"b"}));
  EXPECT_EQ(testing::read_text(logs / "frontend.log"), "a\ntwo\nlines\n\nb\n");

  testing::write_text(home / ".bashrc", "# shell start-up\n");
  // Above the size at which the log is cut back: its tail must not be read
  // into the log.
  const std::string big = std::string(5 * 1024 * 1024, 's') + "\nprivate\n";
  testing::write_text(home / "big.txt", big);
  // The replacements are a FIFO, a link to a small file, and a link to a file above 5 MiB whose
  // cut-back would pull its tail into the log.
  const std::function<void()> replacements[] = {
      [&] { ASSERT_EQ(::mkfifo((logs / "frontend.log").c_str(), 0600), 0); },
      [&] { fs::create_symlink(home / ".bashrc", logs / "frontend.log"); },
      [&] { fs::create_symlink(home / "big.txt", logs / "frontend.log"); },
  };
  for (const auto& replace : replacements) {
    fs::remove(logs / "frontend.log");
    replace();
    // The entry's own type, without following a link, so the check after the call shows it was
    // neither removed nor replaced.
    const fs::file_type planted = fs::symlink_status(logs / "frontend.log").type();
    Result<void> refused;
    // With the FIFO in place, an open that waited for a reader would hang; the call must return at
    // once.
    EXPECT_TRUE(testing::returns_without_waiting({logs / "frontend.log"}, [&] { refused = append_frontend_log({"x"}); }));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "open frontend log failed: not a regular file");
    EXPECT_EQ(fs::symlink_status(logs / "frontend.log").type(), planted);
  }
  // Neither link target was written to or cut back.
  EXPECT_EQ(testing::read_text(home / ".bashrc"), "# shell start-up\n");
  EXPECT_TRUE(testing::read_text(home / "big.txt") == big);
}

// Onboarding log names are built from the label. Each space, colon, slash or dot becomes '_', and
// so does each non-ASCII character, one underscore per character rather than per byte: the
// two-character label gives "__", and "/../" gives four underscores.
TEST_F(InterfaceLogsTest, OnboardingLogNamesAndHeader) {
  const struct {
    std::string label;
    std::string file_label;
  } cases[] = {
      {"2025-01-07 09:30", "2025-01-07_09_30"},
      {"安装", "__"},
      {"a/../b", "a____b"},
  };
  for (const auto& c : cases) {
    const auto path = start_onboarding_log(c.label);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, (logs / ("onboarding-" + c.file_label + ".log")).string());
    // The header holds the label as given, not its file-name form.
    EXPECT_EQ(testing::read_text(*path), "Tallowick 安装配置日志 开始于 " + c.label + "\n");
  }
  // An empty label names the file after the current Unix seconds, taken between the two readings.
  const std::uint64_t before = unix_seconds();
  const auto unnamed = start_onboarding_log("");
  const std::uint64_t after = unix_seconds();
  ASSERT_TRUE(unnamed);
  const std::string name = fs::path(*unnamed).filename().string();
  // "onboarding-" is 11 characters and ".log" is 4, so the digits run from index 11 for size - 15
  // characters.
  const std::uint64_t secs = std::stoull(name.substr(11, name.size() - 15));
  EXPECT_TRUE(secs >= before && secs <= after) << name;
  EXPECT_EQ(testing::read_text(*unnamed), "Tallowick 安装配置日志 开始于 \n");

  // Its name taken by a folder: nothing can be opened there.
  fs::create_directories(logs / "onboarding-taken.log");
  // The folder already holds this name, so the start fails with the OS text for EISDIR.
  const auto taken = start_onboarding_log("taken");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "open onboarding log failed: Is a directory (os error 21)");
  // Five entries: the three labelled logs, the unnamed one and the folder.
  EXPECT_EQ(testing::folder_names(logs).size(), 5u) << "no temporary file is left";
}

TEST_F(InterfaceLogsTest, OnboardingLogIsAppendedAndStartedAfresh) {
  const std::string path = start_onboarding_log("run").value_or("");
  ASSERT_TRUE(append_onboarding_log(path, "one"));
  ASSERT_TRUE(append_onboarding_log_lines(path, {"two", "three"}));
  // An empty batch succeeds and adds nothing.
  ASSERT_TRUE(append_onboarding_log_lines(path, {}));
  EXPECT_EQ(testing::read_text(path), "Tallowick 安装配置日志 开始于 run\none\ntwo\nthree\n");
  // Starting with the same label again truncates the log back to its header.
  ASSERT_TRUE(start_onboarding_log("run"));
  EXPECT_EQ(testing::read_text(path), "Tallowick 安装配置日志 开始于 run\n");

  // Through a link that resolves into the logs folder.
  fs::create_symlink(path, tmp / "alias.log");
  // The link lies outside the logs folder, but it resolves to an onboarding log inside it, so the
  // append goes through.
  ASSERT_TRUE(append_onboarding_log((tmp / "alias.log").string(), "via link"));
  EXPECT_EQ(testing::read_text(path), "Tallowick 安装配置日志 开始于 run\nvia link\n");

  fs::remove(path);
  // An append to a log that is gone reports success and creates nothing.
  EXPECT_TRUE(append_onboarding_log(path, "gone"));
  EXPECT_TRUE(append_onboarding_log_lines(path, {"gone"}));
  EXPECT_FALSE(fs::exists(path)) << "a missing log is never created";
}

// Which paths are refused: a file outside the logs folder, a log without the onboarding prefix,
// one in a subfolder, and a link whose target lies outside the folder. A folder or FIFO with a
// valid name passes the name check and is then refused by its type, with its own text.
TEST_F(InterfaceLogsTest, OnlyOnboardingLogsInTheLogsFolderAreAppendedTo) {
  testing::write_text(home / ".bashrc", "# shell start-up\n");
  testing::write_text(logs / "frontend.log", "");
  testing::write_text(logs / "sub" / "onboarding-x.log", "");
  fs::create_directories(logs / "onboarding-dir.log");
  fs::create_symlink(home / ".bashrc", logs / "onboarding-link.log");
  ASSERT_EQ(::mkfifo((logs / "onboarding-fifo.log").c_str(), 0600), 0);
  const std::string refused = "append onboarding log failed: not an onboarding log";
  const struct {
    fs::path path;
    std::string error;
  } cases[] = {
      {home / ".bashrc", refused},
      {logs / "frontend.log", refused},
      {logs / "sub" / "onboarding-x.log", refused},
      {logs / "onboarding-link.log", refused},
      {logs / "onboarding-dir.log", "append onboarding log failed: Is a directory (os error 21)"},
      {logs / "onboarding-fifo.log", "append onboarding log failed: not a regular file"},
  };
  // The single-line and many-line calls must refuse each path with the same text.
  for (const auto& c : cases) {
    const auto one = append_onboarding_log(c.path.string(), "page text");
    ASSERT_FALSE(one) << c.path;
    EXPECT_EQ(one.error(), c.error) << c.path;
    const auto many = append_onboarding_log_lines(c.path.string(), {"page text"});
    ASSERT_FALSE(many) << c.path;
    EXPECT_EQ(many.error(), c.error) << c.path;
  }
  EXPECT_EQ(testing::read_text(home / ".bashrc"), "# shell start-up\n");
  EXPECT_EQ(testing::read_text(logs / "frontend.log"), "");
}

// The system would read the path only up to the NUL, which names a real log.
TEST_F(InterfaceLogsTest, AnOnboardingLogPathHoldingNulIsRefused) {
  const std::string path = start_onboarding_log("run").value_or("");
  // The path is followed by a NUL and ".txt", five bytes in all, so the text before the NUL names
  // the real log.
  const std::string with_nul = path + std::string("\0.txt", 5);
  const auto one = append_onboarding_log(with_nul, "page text");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error(),
            "invalid args `logPath` for command `append_onboarding_log`: a path cannot hold a NUL character");
  const auto many = append_onboarding_log_lines(with_nul, {"page text"});
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error(),
            "invalid args `logPath` for command `append_onboarding_log_lines`: a path cannot hold a NUL character");
  // Neither call wrote to the log the path names before its NUL.
  EXPECT_EQ(testing::read_text(path), "Tallowick 安装配置日志 开始于 run\n");
}

TEST_F(InterfaceLogsTest, LogExportGoesToDownloadsElseDesktopElseLogs) {
  // With neither a Desktop nor a download folder present, the export lands in the logs folder.
  EXPECT_EQ(save_log_export("a.log", "1").value_or("?"), (logs / "a.log").string());
  fs::create_directories(home / "Desktop");
  EXPECT_EQ(save_log_export("a.log", "2").value_or("?"), (home / "Desktop" / "a.log").string());
  // A second export under the same name replaces the file.
  EXPECT_EQ(save_log_export("a.log", "3").value_or("?"), (home / "Desktop" / "a.log").string());
  EXPECT_EQ(testing::read_text(home / "Desktop" / "a.log"), "3") << "an existing file is replaced";
  // The download folder comes from user-dirs.dirs, with $HOME expanded, and takes precedence over
  // the Desktop.
  testing::write_text(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  EXPECT_EQ(save_log_export("a.log", "4").value_or("?"), (home / "Téléchargements" / "a.log").string());
  EXPECT_EQ(testing::read_text(home / "Téléchargements" / "a.log"), "4");

  // Every name that is empty, "." or "..", absolute, holding a slash, or holding a NUL is refused
  // before anything is written.
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "/etc/x", "sub/a.log", std::string("a\0b", 3)}) {
    const auto refused = save_log_export(name, "x");
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error(), "save log export failed: invalid file name");
  }
  fs::create_directories(home / "Téléchargements" / "taken");
  const auto on_folder = save_log_export("taken", "x");
  ASSERT_FALSE(on_folder);
  EXPECT_EQ(on_folder.error(), "save log export failed: Is a directory (os error 21)");
  // A FIFO in the download folder is refused, and it is left in place rather than replaced.
  ASSERT_EQ(::mkfifo((home / "Téléchargements" / "pipe.log").c_str(), 0600), 0);
  const auto on_fifo = save_log_export("pipe.log", "x");
  ASSERT_FALSE(on_fifo);
  EXPECT_EQ(on_fifo.error(), "save log export failed: not a regular file");
  EXPECT_TRUE(fs::is_fifo(home / "Téléchargements" / "pipe.log"));
}

}  // namespace
}  // namespace tallowick
