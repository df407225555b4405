/*
 * Tests of the PATH store, all against files under a fresh temporary folder, so no real session or
 * machine file is read or changed. They cover splitting, joining and matching entries, reading the
 * user's and the machine's values from the forms these files take, refusing user values that the
 * file could not hold literally, editing only the PATH line of a file the user also edits, and
 * writing through a link to that file.
 */
#include "platform/path_store.h"

#include <gtest/gtest.h>

#include "testing/fixtures.h"

namespace tallowick::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// A read as one text, so that comparisons show the error when there is one.
std::string read_user(const PathStore& store) {
  auto r = read_user_path(store);
  // An error becomes "error: <text>", so a failed read can never pass for the empty value that a
  // missing file gives.
  return r ? *r : "error: " + r.error();
}

TEST(PathStore, EntriesSplitAndMatch) {
  // An empty value is one empty entry, not none, so joining what was split gives back the same
  // text.
  EXPECT_EQ(split_path_list(""), std::vector<std::string>{""});
  EXPECT_EQ(split_path_list("/a::/b:"), (std::vector<std::string>{"/a", "", "/b", ""}));
  EXPECT_EQ(join_path_list({"/a", "", "/b"}), "/a::/b");
  // Any number of trailing slashes is dropped, on either side.
  EXPECT_TRUE(path_entry_matches("/opt/app/bin//", "/opt/app/bin"));
  EXPECT_TRUE(path_entry_matches("/opt/app/bin", "/opt/app/bin/"));
  // A different case, a leading space, quotes, a trailing "/." or a parent folder: each counts as
  // another folder, since only bytes are compared.
  for (const char* other : {"/opt/App/bin", " /opt/app/bin", "\"/opt/app/bin\"", "/opt/app/bin/.", "/opt/app"}) {
    EXPECT_FALSE(path_entry_matches(other, "/opt/app/bin")) << other;
  }
}

TEST(PathStore, ReadsTheValuesTheFilesHold) {
  testing::TempDir tmp;
  const PathStore store{tmp / "env.d" / "60-tallowick-desktop.conf", tmp / "environment"};
  EXPECT_EQ(read_user(store), "") << "no file is an empty value";
  EXPECT_EQ(read_machine_path(store), std::nullopt);

  struct Case {
    std::string user_file;
    std::string user_value;
  };
  // The last PATH line wins; the trailing ":${PATH}" is dropped, or "${PATH}" alone gives ""; a
  // missing suffix keeps the whole value; quotes, "export " and CRLF endings are read as the
  // session reads them.
  const Case users[] = {
      {"PATH=/a/bin:${PATH}\n", "/a/bin"},
      {"# mine\nLANG=C\nPATH=/x:${PATH}\nPATH=/a:/b:${PATH}\n", "/a:/b"},
      {"PATH=${PATH}\n", ""},
      {"PATH=/no/suffix", "/no/suffix"},
      {"LANG=C\n", ""},
      // Edited by hand in the quoted form the session also reads.
      {"PATH=\"/q/bin:${PATH}\"\r\n", "/q/bin"},
      {"export PATH='/s/bin'", "/s/bin"},
  };
  for (const auto& c : users) {
    write_text(store.user_file, c.user_file);
    EXPECT_EQ(read_user(store), c.user_value) << c.user_file;
  }

  // Unlike the user's file, a machine file without a PATH line gives none rather than "".
  const std::pair<std::string, std::optional<std::string>> machines[] = {
      {"PATH=\"/usr/local/bin:/usr/bin\"\n", "/usr/local/bin:/usr/bin"},
      {"LANG=C\r\nexport PATH='/opt/x/bin'\r\n", "/opt/x/bin"},
      {"  PATH=/bin\n", "/bin"},
      {"LANG=C\n", std::nullopt},
  };
  for (const auto& [text, value] : machines) {
    write_text(store.machine_file, text);
    EXPECT_EQ(read_machine_path(store), value) << text;
  }

  fs::remove(store.user_file);
  fs::create_directories(store.user_file);
  // A folder where the file should be is an error, so it is never taken for an unset value.
  EXPECT_FALSE(read_user_path(store)) << "a folder in the file's place is an error, not an empty value";
}

TEST(PathStore, WritesOnlyWhatTheSessionReadsBackLiterally) {
  testing::TempDir tmp;
  const PathStore store{tmp / "config" / "environment.d" / "60-tallowick-desktop.conf", tmp / "environment"};
  // Spaces need no quoting: the line holds the value as written.
  ASSERT_TRUE(write_user_path(store, "/a b/bin:/c"));
  EXPECT_EQ(read_text(store.user_file), "PATH=/a b/bin:/c:${PATH}\n");
  EXPECT_EQ(read_user(store), "/a b/bin:/c");

  ASSERT_TRUE(write_user_path(store, "/a\"b'c`d"));
  EXPECT_EQ(read_user(store), "/a\"b'c`d") << "quotes inside the value are plain characters";
  ASSERT_TRUE(write_user_path(store, "/a b/bin:/c"));
  // A dollar sign, a backslash, a line break (which would add a second line), a carriage return,
  // or leading white space or a quote: each is refused.
  for (const char* value : {"/a$HOME/bin", "/a\\b", "/a\nPATH=/evil", "/a\rb", " /lead", "\"/lead", "'/lead"}) {
    EXPECT_FALSE(write_user_path(store, value)) << value;
  }
  EXPECT_EQ(read_text(store.user_file), "PATH=/a b/bin:/c:${PATH}\n") << "refused values change nothing";

  // Emptying the only line takes the whole file away.
  ASSERT_TRUE(write_user_path(store, "")) << "an empty value would put the working folder on PATH";
  EXPECT_FALSE(fs::exists(store.user_file));
  EXPECT_TRUE(write_user_path(store, "")) << "nothing to remove";
}

TEST(PathStore, ChangesOnlyItsLineOfAFileTheUserEdited) {
  testing::TempDir tmp;
  const PathStore store{tmp / "environment.d" / "60-tallowick-desktop.conf", tmp / "environment"};
  struct Case {
    std::string before;
    std::string value;
    std::string after;  // "" when the file is gone
  };
  const Case cases[] = {
      {"# mine\nGOPATH=/home/me/go\n", "/app/bin", "# mine\nGOPATH=/home/me/go\nPATH=/app/bin:${PATH}\n"},
      {"GOPATH=/g", "/app/bin", "GOPATH=/g\nPATH=/app/bin:${PATH}\n"},
      {"A=1\r\nPATH=/app/bin:${PATH}\r\nB=2\r\n", "", "A=1\r\nB=2\r\n"},
      {"A=1\nPATH=/app/bin:${PATH}\nEDITOR=vim\n", "/x:/app/bin", "A=1\nPATH=/x:/app/bin:${PATH}\nEDITOR=vim\n"},
      {"PATH=/old:${PATH}\nPATH=/app/bin:${PATH}\n", "", "PATH=/old:${PATH}\n"},
      // The user's own entries are written back as they wrote them.
      {"PATH=/app/bin:${HOME}/go/bin:${PATH}\n", "${HOME}/go/bin", "PATH=${HOME}/go/bin:${PATH}\n"},
      {"PATH=/app/bin:${PATH}\n", "", ""},
  };
  for (const auto& c : cases) {
    write_text(store.user_file, c.before);
    ASSERT_TRUE(write_user_path(store, c.value)) << c.before;
    if (c.after.empty()) {
      EXPECT_FALSE(fs::exists(store.user_file)) << c.before;
    } else {
      EXPECT_EQ(read_text(store.user_file), c.after) << c.before;
    }
  }
  write_text(store.user_file, "PATH=${HOME}/bin:${PATH}\n");
  // An old entry with "${HOME}" is kept, but the new "$USER" entry makes the whole write fail, and
  // the file stays as it was.
  EXPECT_FALSE(write_user_path(store, "${HOME}/bin:/a$USER")) << "a new entry is still held literally";
  EXPECT_EQ(read_text(store.user_file), "PATH=${HOME}/bin:${PATH}\n");
}

TEST(PathStore, WritesThroughALinkToTheFile) {
  testing::TempDir tmp;
  const PathStore store{tmp / "environment.d" / "60-tallowick-desktop.conf", tmp / "environment"};
  write_text(tmp / "dotfiles" / "path.conf", "LANG=C\n");
  fs::create_directories(store.user_file.parent_path());
  fs::create_symlink(tmp / "dotfiles" / "path.conf", store.user_file);

  ASSERT_TRUE(write_user_path(store, "/app/bin"));
  // The link stays a link; only the file it leads to is edited.
  EXPECT_TRUE(fs::is_symlink(store.user_file));
  EXPECT_EQ(read_text(tmp / "dotfiles" / "path.conf"), "LANG=C\nPATH=/app/bin:${PATH}\n");
  ASSERT_TRUE(write_user_path(store, ""));
  EXPECT_TRUE(fs::is_symlink(store.user_file));
  // Its LANG line keeps the file in place once the PATH line is gone.
  EXPECT_EQ(read_text(tmp / "dotfiles" / "path.conf"), "LANG=C\n");
}

}  // namespace
}  // namespace tallowick::platform
