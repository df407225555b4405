/*
 * Tests for the workspace file commands: the path and id checks, byte-exact writes and reads,
 * replacement that survives an unfinished write, error texts, links and FIFOs, and `.env` updates.
 * Each test runs against a fresh temporary HOME with TALLOWICK_ROOT beneath it, and `ws` is the
 * folder of workspace "w". The tests compare exact error strings and check that nothing outside
 * the workspace, or before a refusal, is created or changed.
 */
#include "root/workspace_files.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "root/workspace_id.h"
#include "root/workspace_scaffold.h"
#include "testing/fixtures.h"

namespace tallowick {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

// Members are initialized in declaration order, so `root` must stay above `root_env` and `ws`,
// which are built from it. Tests that need the folder of "w" create it themselves; the others
// expect it to be absent.
class WorkspaceFilesTest : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  fs::path root = home / "root";
  ScopedEnv root_env{"TALLOWICK_ROOT", root.string()};
  fs::path ws = root / "workspaces" / "w";

  std::string env_text() { return testing::read_text(ws / ".env"); }
};

TEST_F(WorkspaceFilesTest, RelativePathRules) {
  const std::string absolute = "relative path must not be absolute";
  const std::string parent = "relative path must not contain parent directory references (..)";
  // "a:b" counts as drive-prefixed because its first character is a letter and its second is ':'.
  // "x\\.." is refused because "\" splits components just as "/" does. The NUL case passes an
  // explicit length of 12 so that the NUL and ".sh" stay inside the string.
  const std::pair<std::string, std::string> refused[] = {
      {"a/../b", parent},       {"..", parent},           {"x\\..", parent},     {"../x", parent},
      {"C:\\x", absolute},      {"\\x", absolute},        {"/x", absolute},      {"C:x", absolute},   {"a:b", absolute},
      {"\\\\server\\share\\x", absolute}, {"\\\\?\\C:\\x", absolute},
      {std::string("notes.md\0.sh", 12), "relative path must not contain NUL"},
  };
  for (const auto& [rel, want] : refused) {
    auto r = resolve_workspace_file("w", rel);
    ASSERT_FALSE(r) << rel;
    EXPECT_EQ(r.error(), want) << rel;
    // Every command checks the path before it touches the disk, so all three give the same
    // message.
    EXPECT_EQ(workspace_write_file("w", rel, "x").error(), want) << rel;
    EXPECT_EQ(workspace_read_file("w", rel).error(), want) << rel;
  }
  // Only a whole ".." component is refused, so "..config" passes. "./notes.md" keeps its "." as it
  // is, a colon past the second character is not a drive prefix, and "" names the workspace folder
  // itself.
  const std::pair<std::string, fs::path> accepted[] = {
      {"..config", ws / "..config"},
      {"./notes.md", ws / "./notes.md"},
      {"identity\\USER.md", ws / "identity/USER.md"},  // either separator
      {"notes:v2.md", ws / "notes:v2.md"},
      {"", ws / ""},
  };
  for (const auto& [rel, want] : accepted) EXPECT_EQ(resolve_workspace_file("w", rel).value(), want) << rel;
  EXPECT_FALSE(fs::exists(root)) << "resolving creates nothing";
}

TEST_F(WorkspaceFilesTest, EveryCommandRefusesAnInvalidWorkspaceId) {
  // The ids cover empty, dot names, rooted, separators of both kinds and a bare drive. The port
  // reader reports none instead of an error.
  for (const std::string id : {"", ".", "..", "/tmp", "a/b", "a\\b", "C:"}) {
    const std::string want = "invalid workspace id: " + id;
    EXPECT_EQ(workspace_read_file(id, "x").error(), want);
    EXPECT_EQ(workspace_write_file(id, "x", "y").error(), want);
    EXPECT_EQ(workspace_update_env(id, {{"K", "V"}}).error(), want);
    EXPECT_EQ(read_workspace_api_port(id), std::nullopt);
  }
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(WorkspaceFilesTest, WriteAndReadBack) {
  // A byte order mark, CRLF line ends and a multibyte character, with no final newline, check that
  // the bytes round-trip exactly.
  const std::string content = "\xEF\xBB\xBF" "line 1\r\nline 2 \xE4\xB8\xAD";
  // The workspace was never set up and "data/new" does not exist; the write creates the workspace
  // folder and each missing parent.
  ASSERT_TRUE(workspace_write_file("unregistered", "data/new/x.json", content));
  EXPECT_EQ(testing::read_text(root / "workspaces" / "unregistered" / "data" / "new" / "x.json"), content)
      << "bytes as sent: no mark added or removed, no line ends changed, no final newline";
  EXPECT_EQ(workspace_read_file("unregistered", "data/new/x.json").value(), content);
  // Unlike workspace_update_env, writing does not scaffold the workspace.
  EXPECT_FALSE(fs::exists(root / "workspaces" / "unregistered" / ".env")) << "writing lays out no templates";

  // The shorter content replaces the whole file, with no tail of the old bytes left behind.
  ASSERT_TRUE(workspace_write_file("unregistered", "data/new/x.json", "short"));
  EXPECT_EQ(workspace_read_file("unregistered", "data/new/x.json").value(), "short");
}

// A write that cannot finish, killed by the file size limit (as by a kill in
// the middle) or refused by it (as by a full disk), leaves the file as it was.
TEST_F(WorkspaceFilesTest, AnUnfinishedWriteLeavesTheOldContent) {
  const std::string old_content(1000, 'o');
  testing::write_text(ws / "notes.md", old_content);
  // 64 KiB of content is well past the 16384-byte limit that prlimit sets below.
  const std::string payload = R"({"workspaceId":"w","relativePath":"notes.md","content":")" +
                              std::string(64 * 1024, 'n') + R"("})";
  // With killed true, SIGXFSZ keeps its default action and ends the process mid-write. With it
  // false, the shell ignores the signal, exec keeps it ignored, and the write fails with EFBIG
  // (27). "$0" is the invoke tool, and "$@" is the command name and payload.
  for (const bool killed : {true, false}) {
    const auto run = testing::run_tool({"/bin/sh", "-c",
                                        std::string(killed ? "" : "trap '' XFSZ; ") +
                                            "exec /usr/bin/prlimit --fsize=16384 --core=0 -- \"$0\" \"$@\"",
                                        (testing::build_dir() / "tallowick-invoke").string(), "workspace_write_file",
                                        payload});
    if (killed) {
      EXPECT_EQ(run.exit_code, -1) << run.out << run.err;
    } else {
      EXPECT_NE(run.out.find(R"x("error":"write failed: File too large (os error 27)")x"), std::string::npos) << run.out;
    }
    // Either way the replacement never became visible, so the 1000 'o' bytes remain.
    EXPECT_EQ(testing::read_text(ws / "notes.md"), old_content) << (killed ? "killed" : "refused");
  }
}

TEST_F(WorkspaceFilesTest, ReadAndWriteErrors) {
  fs::create_directories(ws);
  testing::write_text(ws / "latin1.txt", "caf\xE9");
  testing::write_text(ws / "a-file", "x");
  // "" resolves to the folder itself, so the open fails with EISDIR. "latin1.txt" is read whole
  // and refused only afterwards, at the UTF-8 check.
  const std::pair<Result<std::string>, std::string> reads[] = {
      {workspace_read_file("w", ""), "read failed: Is a directory (os error 21)"},
      {workspace_read_file("w", "missing.md"), "read failed: No such file or directory (os error 2)"},
      {workspace_read_file("w", "latin1.txt"), "read failed: stream did not contain valid UTF-8"},
  };
  for (const auto& [r, want] : reads) {
    ASSERT_FALSE(r) << want;
    EXPECT_EQ(r.error(), want);
  }
  EXPECT_EQ(workspace_write_file("w", "", "x").error(), "write failed: Is a directory (os error 21)");
  // The parent "a-file" is a regular file, so resolving the parent fails before any write.
  EXPECT_EQ(workspace_write_file("w", "a-file/x", "x").error(),
            "create parent dir failed: Not a directory (os error 20)");
}

// Links are followed only while they stay in the workspace folder; a FIFO
// would block the command for ever.
TEST_F(WorkspaceFilesTest, LinksLeadingOutAndSpecialFilesAreRefused) {
  const fs::path outside = home / "outside";
  fs::create_directories(outside);
  testing::write_text(outside / "secret", "outside");
  fs::create_directories(ws / "notes");
  testing::write_text(ws / "notes" / "a.md", "inside");
  fs::create_symlink("notes/a.md", ws / "inside-link");
  fs::create_symlink(ws / "notes", ws / "inside-folder");
  fs::create_symlink(outside / "secret", ws / "file-out");
  fs::create_symlink(outside, ws / "folder-out");
  // From ws/notes, the three ".." steps climb above the workspace folder.
  fs::create_symlink("../../../outside/secret", ws / "notes" / "relative-out");
  ASSERT_EQ(::mkfifo((ws / "fifo").c_str(), 0600), 0);
  const std::string out = "the path leads out of " + ws.string();

  EXPECT_EQ(workspace_read_file("w", "inside-link").value(), "inside");
  EXPECT_EQ(workspace_read_file("w", "inside-folder/a.md").value(), "inside");
  // Writing through an inside link changes its target and leaves the link in place.
  ASSERT_TRUE(workspace_write_file("w", "inside-link", "changed"));
  EXPECT_EQ(testing::read_text(ws / "notes" / "a.md"), "changed");
  EXPECT_TRUE(fs::is_symlink(ws / "inside-link"));
  // "new" is created beneath the linked folder, inside the workspace.
  ASSERT_TRUE(workspace_write_file("w", "inside-folder/new/b.md", "b"));
  EXPECT_EQ(testing::read_text(ws / "notes" / "new" / "b.md"), "b");

  struct Case {
    const char* relative;
    std::string read_error;
    std::string write_error;
  };
  // Paths through "folder-out" fail while their parent is resolved, hence "create parent dir
  // failed". In "file-out" and "notes/relative-out" the leading-out link is the last component, so
  // the error comes from resolving the entry itself.
  const Case cases[] = {
      {"file-out", "read failed: " + out, "write failed: " + out},
      {"folder-out/secret", "read failed: " + out, "create parent dir failed: " + out},
      {"folder-out/new/x", "read failed: " + out, "create parent dir failed: " + out},
      {"notes/relative-out", "read failed: " + out, "write failed: " + out},
      {"fifo", "read failed: not a regular file", "write failed: not a regular file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(workspace_read_file("w", c.relative).error(), c.read_error) << c.relative;
    EXPECT_EQ(workspace_write_file("w", c.relative, "evil").error(), c.write_error) << c.relative;
  }
  // The outside folder gains no file, and its secret keeps its text.
  EXPECT_EQ(testing::folder_names(outside), std::vector<std::string>{"secret"});
  EXPECT_EQ(testing::read_text(outside / "secret"), "outside");
}

// A .env that is a link is updated and read at its target while that lies in
// the workspace folder; one leading out, or a FIFO, is refused untouched.
TEST_F(WorkspaceFilesTest, UpdateEnvThroughLinksAndSpecialFiles) {
  ASSERT_TRUE(ensure_workspace_scaffold(ws));
  // The scaffold has made "data", and `.env` becomes a relative link to the moved file.
  fs::rename(ws / ".env", ws / "data" / "real.env");
  fs::create_symlink("data/real.env", ws / ".env");
  ASSERT_TRUE(workspace_update_env("w", {{"API_PORT", "18950"}}));
  EXPECT_TRUE(fs::is_symlink(ws / ".env")) << "the link stays";
  EXPECT_EQ(testing::read_text(ws / "data" / "real.env"), std::string(WORKSPACE_ENV_HEADER) + "API_PORT=18950\n");
  EXPECT_EQ(read_workspace_api_port("w"), 18950);

  const fs::path outside = home / "outside.env";
  testing::write_text(outside, "API_PORT=23456\n");
  fs::remove(ws / ".env");
  // The link now leads out, so resolving `.env` fails before the target is read or written.
  fs::create_symlink(outside, ws / ".env");
  EXPECT_EQ(workspace_update_env("w", {{"A", "2"}}).error(), "write .env failed: the path leads out of " + ws.string());
  EXPECT_EQ(testing::read_text(outside), "API_PORT=23456\n");
  EXPECT_TRUE(fs::is_symlink(ws / ".env"));
  EXPECT_EQ(read_workspace_api_port("w"), std::nullopt) << "no reader of .env follows a link out";

  fs::remove(ws / ".env");
  // A FIFO resolves, but opening it fails; since `.env` exists, that failure is reported instead
  // of being read as an empty file.
  ASSERT_EQ(::mkfifo((ws / ".env").c_str(), 0600), 0);
  EXPECT_EQ(workspace_update_env("w", {{"A", "3"}}).error(), "read .env failed: not a regular file");
  EXPECT_EQ(read_workspace_api_port("w"), std::nullopt) << "every reader of .env passes a FIFO over";
}

TEST_F(WorkspaceFilesTest, UpdateEnvScaffoldsFirstAndKeepsTheHeader) {
  // The workspace does not exist yet, so the update lays out the scaffold and writes the header
  // before the keys.
  ASSERT_TRUE(workspace_update_env("w", {{"API_PORT", "18901"}, {"OPENAI_API_KEY", "sk-1"}}));
  EXPECT_EQ(env_text(), std::string(WORKSPACE_ENV_HEADER) + "API_PORT=18901\nOPENAI_API_KEY=sk-1\n");
  EXPECT_TRUE(fs::is_regular_file(ws / "identity" / "SOUL.md"));
  struct stat st {};
  ASSERT_EQ(::stat((ws / ".env").c_str(), &st), 0);
  // The mode leaves no group or other bits (0600).
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_EQ(read_workspace_api_port("w"), 18901);

  // The blank value removes API_PORT, keeps the other key, and leaves no port to read.
  ASSERT_TRUE(workspace_update_env("w", {{"API_PORT", " "}}));
  EXPECT_EQ(env_text(), std::string(WORKSPACE_ENV_HEADER) + "OPENAI_API_KEY=sk-1\n");
  EXPECT_EQ(read_workspace_api_port("w"), std::nullopt);

  // Bytes that are not UTF-8 stay as they were in the lines the update keeps.
  testing::write_text(ws / ".env", "NAME=caf\xE9\r\nAPI_PORT=1\r\n");
  ASSERT_TRUE(workspace_update_env("w", {{"API_PORT", "2"}}));
  EXPECT_EQ(env_text(), "NAME=caf\xE9\nAPI_PORT=2\n");
  EXPECT_EQ(read_workspace_api_port("w"), 2);
}

TEST_F(WorkspaceFilesTest, UpdateEnvNeverOverwritesWhatItCouldNotRead) {
  ASSERT_TRUE(ensure_workspace_scaffold(ws));
  const std::string before = env_text();

  // The second entry fails check_env_entries, so nothing is written and `.env` keeps its text.
  auto bad = workspace_update_env("w", {{"A", "1"}, {"B", "x\nAPI_PORT=1"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid value for .env key \"B\": a value must not contain a line break or NUL");
  EXPECT_EQ(env_text(), before);

  fs::remove(ws / ".env");
  // The read fails, and the update stops rather than rewriting `.env` from an empty text.
  fs::create_directories(ws / ".env");  // a folder: the scaffold passes it over, reading fails
  auto unreadable = workspace_update_env("w", {{"A", "1"}});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "read .env failed: Is a directory (os error 21)");

  fs::remove_all(ws);
  // "identity/personas" is a file, so the scaffold step fails; rfind with position 0 makes this a
  // prefix check.
  testing::write_text(ws / "identity" / "personas", "x");
  auto scaffold = workspace_update_env("w", {{"A", "1"}});
  ASSERT_FALSE(scaffold);
  EXPECT_EQ(scaffold.error().rfind("create identity/personas dir failed: ", 0), 0u) << scaffold.error();
}

TEST_F(WorkspaceFilesTest, LenientReading) {
  fs::create_directories(ws);
  // The byte order mark is kept, and the lone 0xE9 byte becomes U+FFFD, encoded as EF BF BD.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xEF\xBB\xBF" "marked", "\xEF\xBB\xBF" "marked"},
      {"caf\xE9!", "caf\xEF\xBF\xBD!"},
  };
  for (const auto& [bytes, want] : cases) {
    testing::write_text(ws / "f", bytes);
    EXPECT_EQ(read_text_file_lenient(ws, "f"), want);
  }
  // A missing file, a path beneath a regular file and the folder itself all read as "".
  EXPECT_EQ(read_text_file_lenient(ws, "missing"), "");
  EXPECT_EQ(read_text_file_lenient(ws, "f/below-a-file"), "");
  EXPECT_EQ(read_text_file_lenient(ws, ""), "");
  EXPECT_EQ(read_workspace_api_port("no-such-workspace"), std::nullopt);
}

}  // namespace
}  // namespace tallowick
