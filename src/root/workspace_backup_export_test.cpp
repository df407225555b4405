#include "root/workspace_backup_export.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/clock.h"
#include "root/workspace_backup_test_fixture.h"
#include "testing/loopback_http_server.h"
#include "testing/standin.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

// Lists every entry name in the folder, not only archives; a missing folder gives an empty list,
// since the iterator's error goes to `ec`.
std::vector<std::string> zip_files_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  return names;
}

TEST(BackupTakesFile, SelectionRules) {
  struct Case {
    std::string path;
    bool plain, userdata, media;  // taken without options, with user data, with media
  };
  // Some rows test the edges of the rules. "identity" itself lies under its own prefix.
  // "__pycache__" is excluded only at the top of the workspace. "identity/runtime" is excluded
  // though "identity" is core, because exclusion is tested first. "data/agentsx" and "data/mcps"
  // miss "data/agents" and "data/mcp", since a prefix must end at a "/" or at the path's end.
  // "Data" differs in case, and "data/agent.db-wal" is not the user-data file itself.
  const Case cases[] = {
      {".env", true, true, true},
      {"identity/SOUL.md", true, true, true},
      {"identity", true, true, true},
      {"data/llm_endpoints.json", true, true, true},
      {"data/agents/main.json", true, true, true},
      {"skills/web/__pycache__/x.pyc", true, true, true},
      {"mcps/a.json", true, true, true},
      {"identity/runtime/agent.core.md", false, false, false},
      {"data/backend.heartbeat", false, false, false},
      {"package.json", false, false, false},
      {"logs/server.log", false, false, false},
      {"node_modules/x/index.js", false, false, false},
      {"Lib/site.py", false, false, false},
      {"__pycache__/a.pyc", false, false, false},
      {"data/traces/t.json", false, false, false},
      {"data/mcps/x.json", false, false, false},
      {"Data/agents/x.json", false, false, false},
      {"data/agentsx/x.json", false, false, false},
      {"notes.txt", false, false, false},
      {"data/agent.db", false, true, false},
      {"data/agent.db-wal", false, false, false},
      {"data/memory/m.json", false, true, false},
      {"data/research/r.md", false, true, false},
      {"data/media/a.png", false, false, true},
      {"data/screenshots/s.png", false, false, true},
  };
  // An option only adds to the plain selection: with user data, a file is taken when it is taken
  // plainly or as user data.
  for (const Case& c : cases) {
    EXPECT_EQ(backup_takes_file(c.path, false, false), c.plain) << c.path;
    EXPECT_EQ(backup_takes_file(c.path, true, false), c.plain || c.userdata) << c.path;
    EXPECT_EQ(backup_takes_file(c.path, false, true), c.plain || c.media) << c.path;
  }
}

// The stamp is YYYYMMDD_HHMMSS in UTC. 951782400 is the leap day of 2000, a century divisible by
// 400; 4107542399 is the last second of 28 February 2100, and because 2100 is no leap year the
// next second falls on 1 March.
TEST(UtcTimestampCompact, CalendarFields) {
  EXPECT_EQ(utc_timestamp_compact(0), "19700101_000000");
  EXPECT_EQ(utc_timestamp_compact(1736242205), "20250107_093005");
  EXPECT_EQ(utc_timestamp_compact(951782400), "20000229_000000");   // a leap century
  EXPECT_EQ(utc_timestamp_compact(4107542399), "21000228_235959");  // 2100 is no leap year
}

// `no_server` is a loopback port that nothing listens on, so export_workspace_backup cannot
// connect and builds the archive itself.
class ExportTest : public WorkspaceBackupTest {
 protected:
  fs::path out = tmp / "out";
  std::uint16_t no_server = testing::unused_loopback_port();
};

TEST_F(ExportTest, ArchiveOfTheSelectedFilesAsPythonReadsIt) {
  // Media is asked for and user data is not. The PNG bytes hold a NUL, which would cut a string
  // built from the literal alone, hence the explicit length of six.
  const std::map<std::string, std::string> taken = {
      {".env", "API_PORT=1\n"},
      {"identity/SOUL.md", "soul"},
      {"identity/笔记.md", "notes"},
      {"data/agents/main.json", "{}"},
      {"data/media/a.png", std::string("\x89PNG\0\x01", 6)},
      {"skills/web/__pycache__/x.pyc", ""},
  };
  for (const auto& [rel, content] : taken) write("w1", rel, content);
  // Each of these falls to a different rule: an excluded prefix, user data not asked for, a
  // never-taken file, or no rule that takes it.
  for (const char* rel : {"identity/runtime/agent.core.md", "logs/a.log", "data/memory/m.json", "data/backend.heartbeat",
                          "node_modules/x.js", "notes.txt"})
    write("w1", rel, "left out");

  // No user data, with media.
  auto answer = export_workspace_backup("w1", out.string(), false, true, no_server);
  ASSERT_TRUE(answer) << answer.error();
  const std::string filename = (*answer)["filename"];
  EXPECT_TRUE(std::regex_match(filename, std::regex(R"(tallowick-backup-w1-\d{8}_\d{6}\.zip)"))) << filename;
  const fs::path archive = out / filename;
  // No file failed, so the answer has exactly its four members, and size_bytes matches the archive
  // on disk.
  EXPECT_EQ(to_json_text(*answer),
            to_json_text(Json{{"filename", filename},
                              {"path", archive.string()},
                              {"size_bytes", fs::file_size(archive)},
                              {"status", "ok"}}));
  struct stat st {};
  ASSERT_EQ(::stat(archive.c_str(), &st), 0);
  // The archive is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_THAT(zip_files_in(out), ::testing::ElementsAre(filename)) << "no temporary file is left";

  const Json listing = python_zip_listing(archive);
  EXPECT_TRUE(listing["bad"].is_null());
  std::vector<std::string> names = entry_names(listing);
  // The six taken files plus the manifest, which comes last because it is added after all the
  // files.
  ASSERT_EQ(names.size(), taken.size() + 1);
  EXPECT_EQ(names.back(), "manifest.json");
  names.pop_back();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{
      ".env", "identity/SOUL.md", "identity/笔记.md", "data/agents/main.json", "data/media/a.png",
      "skills/web/__pycache__/x.pyc"}));
  // Method 8 is deflate in the ZIP format. One instant dates every entry, so each date_time equals
  // the first; only the non-ASCII name carries the UTF-8 flag.
  for (const Json& e : listing["entries"]) {
    EXPECT_EQ(e["method"], 8) << e["name"];
    EXPECT_EQ(e["date_time"], listing["entries"][0]["date_time"]) << e["name"];
    EXPECT_EQ(e["utf8"], e["name"] == "identity/笔记.md") << e["name"];
  }
  const std::string manifest = listing["manifest"];
  // The manifest is pretty printed with its keys in sorted order; file_count counts the six
  // written files and not the manifest.
  EXPECT_TRUE(std::regex_match(manifest, std::regex("\\{\n"
                                                    "  \"created_at\": \"\\d{8}_\\d{6}\",\n"
                                                    "  \"file_count\": 6,\n"
                                                    "  \"format_version\": 1,\n"
                                                    "  \"include_media\": true,\n"
                                                    "  \"include_userdata\": false,\n"
                                                    "  \"workspace_id\": \"w1\"\n"
                                                    "\\}")))
      << manifest;
}

// The archive's entries with their content.
std::map<std::string, std::string> archive_contents(const fs::path& archive) {
  // Each entry is decoded as UTF-8 text, which suits the text files of these tests.
  const auto run = testing::run_tool({"/usr/bin/python3", "-c",
                                      "import json, sys, zipfile\n"
                                      "z = zipfile.ZipFile(sys.argv[1])\n"
                                      "print(json.dumps({n: z.read(n).decode() for n in z.namelist()}))",
                                      archive.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  auto json = parse_json_strict(run.out);
  std::map<std::string, std::string> contents;
  // Output that is not JSON leaves the map empty, so the comparison that follows fails.
  if (json) {
    for (const auto& [name, content] : json->items()) contents[name] = content.get<std::string>();
  }
  return contents;
}

// Links are followed wherever they lead, a folder of skills kept elsewhere
// included: the workspace is the user's own and so is the archive. A file
// that cannot be read is reported and left out, never stored empty; a FIFO
// is never opened.
TEST_F(ExportTest, LinksAreFollowedAndUnreadableFilesReported) {
  write("w1", "identity/SOUL.md", "soul");
  write("w1", "elsewhere/kept.md", "kept");
  testing::write_text(tmp / "outside" / "secret.md", "secret");
  testing::write_text(tmp / "outside" / "skills" / "web" / "SKILL.md", "skill");
  const fs::path agents = workspace("w1") / "data" / "agents";
  fs::create_directories(agents);
  // Reading /proc/self/mem from its start fails with EIO, which gives a file that is selected but
  // cannot be read.
  fs::create_symlink("/proc/self/mem", agents / "broken.json");
  fs::create_symlink(tmp / "outside" / "secret.md", agents / "secret.json");
  // A relative link, resolved from its own folder, that leads out of the workspace to the same
  // outside file as secret.json.
  fs::create_symlink("../../../../../outside/secret.md", agents / "relative.json");
  // The whole skills folder lives outside the workspace; its files come in under "skills/".
  fs::create_directory_symlink(tmp / "outside" / "skills", workspace("w1") / "skills");
  // "elsewhere" is taken by no rule, so kept.md enters the archive only through these two links in
  // identity.
  fs::create_symlink("../elsewhere/kept.md", workspace("w1") / "identity" / "relative.md");
  fs::create_symlink(workspace("w1") / "elsewhere" / "kept.md", workspace("w1") / "identity" / "absolute.md");
  // A FIFO and a link to it are both skipped as not regular files; neither shows among the
  // unreadable ones, since neither is ever opened.
  ASSERT_EQ(::mkfifo((workspace("w1") / "identity" / "pipe.md").c_str(), 0600), 0);
  fs::create_symlink("pipe.md", workspace("w1") / "identity" / "to-pipe.md");

  auto answer = build_workspace_backup_zip("w1", out, false, false);
  ASSERT_TRUE(answer) << answer.error();
  std::vector<std::string> members;
  for (const auto& [key, value] : answer->items()) members.push_back(key);
  // The members come in sorted order, and unreadable_files appears only because broken.json
  // failed.
  EXPECT_EQ(members, (std::vector<std::string>{"filename", "path", "size_bytes", "status", "unreadable_files"}));
  EXPECT_EQ(to_json_text((*answer)["unreadable_files"]),
            to_json_text(Json::array({Json{{"path", "data/agents/broken.json"},
                                           {"error", "Input/output error (os error 5)"}}})));
  const fs::path archive = out / (*answer)["filename"].get<std::string>();
  auto contents = archive_contents(archive);
  // Six files were written; the unreadable one is not counted.
  EXPECT_THAT(contents["manifest.json"], ::testing::HasSubstr("\"file_count\": 6,"));
  contents.erase("manifest.json");
  EXPECT_EQ(contents, (std::map<std::string, std::string>{{"identity/SOUL.md", "soul"},
                                                          {"identity/relative.md", "kept"},
                                                          {"identity/absolute.md", "kept"},
                                                          {"data/agents/secret.json", "secret"},
                                                          {"data/agents/relative.json", "secret"},
                                                          {"skills/web/SKILL.md", "skill"}}));
}

// Each real folder is walked once: a cycle ends, two links to one folder give
// its files once, and levels of folders that each link ten times to the next
// stay as small as the real tree. A folder the backup never takes from
// leaves its files to a link that the backup does take from.
TEST_F(ExportTest, EachRealFolderIsArchivedOnce) {
  write("w1", "identity/SOUL.md", "soul");
  write("w1", "elsewhere/x.md", "x");
  // identity/up leads back to the workspace root, a cycle that the walk must end.
  fs::create_symlink("..", workspace("w1") / "identity" / "up");  // a cycle
  // "elsewhere" is taken by no rule of its own, so x.md is taken only through these links, under
  // whichever one the walk meets first.
  fs::create_symlink("elsewhere", workspace("w1") / "skills");
  fs::create_symlink("elsewhere", workspace("w1") / "mcps");
  // Five levels, each of the first four with ten links to the next. Walked through every link,
  // level4 would be reached along 10 × 10 × 10 × 10 = 10,000 chains of links from level0.
  for (int level = 0; level < 5; ++level) {
    const fs::path dir = workspace("w1") / "data" / "sessions" / ("level" + std::to_string(level));
    testing::write_text(dir / "f.json", std::to_string(level));
    for (int link = 0; level < 4 && link < 10; ++link) {
      fs::create_directory_symlink("../level" + std::to_string(level + 1), dir / ("l" + std::to_string(link)));
    }
  }
  auto answer = build_workspace_backup_zip("w1", out, false, false);
  ASSERT_TRUE(answer) << answer.error();
  auto names = entry_names(python_zip_listing(out / (*answer)["filename"].get<std::string>()));
  // SOUL.md, the five f.json files, one x.md and the manifest make eight names.
  ASSERT_EQ(names.size(), 8u) << ::testing::PrintToString(names);
  EXPECT_EQ(names.back(), "manifest.json");
  const std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
  // Only these two names are fixed: a deeper level may be walked first through a link, and then
  // its f.json carries the link's path.
  EXPECT_EQ(unique.count("identity/SOUL.md") + unique.count("data/sessions/level0/f.json"), 2u);
  EXPECT_EQ(unique.count("skills/x.md") + unique.count("mcps/x.md"), 1u) << "under the first link met";
}

// Names that are no UTF-8 and names with a backslash can come out as one
// entry name; the archive holds each name once, so a restore never puts one
// file over another, and the file left out is reported with its name.
TEST_F(ExportTest, FilesWhoseNamesReadAlikeAreReportedNotArchivedTwice) {
  // Both bytes are not UTF-8 and read as U+FFFD, so the two names become one entry name. The
  // backslash name turns into identity/a/b.md, the name of the real file below.
  write("w1", "identity/x\xff.md", "ff");
  write("w1", "identity/x\xfe.md", "fe");
  write("w1", "identity/a\\b.md", "backslash");
  write("w1", "identity/a/b.md", "folder");
  auto answer = build_workspace_backup_zip("w1", out, false, false);
  ASSERT_TRUE(answer) << answer.error();
  const auto names = entry_names(python_zip_listing(out / (*answer)["filename"].get<std::string>()));
  // Whichever file of each pair is listed first is archived, and the other is reported under the
  // same name, so each name shows in both lists.
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("identity/x\uFFFD.md", "identity/a/b.md", "manifest.json"));
  std::vector<std::string> left_out;
  for (const Json& file : (*answer)["unreadable_files"]) {
    left_out.push_back(file["path"].get<std::string>());
    // The error carries kNameTakenError's text.
    EXPECT_THAT(file["error"].get<std::string>(), ::testing::HasSubstr("same name"));
  }
  EXPECT_THAT(left_out, ::testing::UnorderedElementsAre("identity/x\uFFFD.md", "identity/a/b.md"));
}

TEST_F(ExportTest, OutputFolderInsideTheWorkspace) {
  write("w1", "identity/SOUL.md", "soul");
  // skills is a core folder, so the output lands inside what the backup takes.
  const fs::path inside = workspace("w1") / "skills" / "backups";
  auto first = build_workspace_backup_zip("w1", inside, false, false);
  ASSERT_TRUE(first) << first.error();
  const std::string first_name = (*first)["filename"];
  // Renamed so that the second archive, whose stamp may fall in the same second, gets a name of
  // its own, while the first stays as an ordinary file of the workspace.
  fs::rename(inside / first_name, inside / "earlier.zip");
  auto second = build_workspace_backup_zip("w1", inside, false, false);
  ASSERT_TRUE(second) << second.error();
  EXPECT_THAT(entry_names(python_zip_listing(inside / (*second)["filename"].get<std::string>())),
              ::testing::UnorderedElementsAre("identity/SOUL.md", "skills/backups/earlier.zip", "manifest.json"));
}

TEST_F(ExportTest, EmptyWorkspaceAndErrors) {
  fs::create_directories(workspace("empty"));
  // Both options are on and there is nothing to take, so the archive holds only the manifest.
  auto answer = build_workspace_backup_zip("empty", out, true, true);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(entry_names(python_zip_listing(out / (*answer)["filename"].get<std::string>())),
            std::vector<std::string>{"manifest.json"});

  testing::write_text(tmp / "a-file", "");
  // All three calls run while the array is built, before any check.
  const std::pair<Result<Json>, std::string> cases[] = {
      {build_workspace_backup_zip("missing", tmp / "untouched", false, false), "Workspace directory not found"},
      {build_workspace_backup_zip("../root", tmp / "untouched", false, false), "invalid workspace id: ../root"},
      {build_workspace_backup_zip("empty", tmp / "a-file" / "out", false, false),
       "create output dir: Not a directory (os error 20)"},
  };
  for (const auto& [result, want] : cases) {
    ASSERT_FALSE(result) << want;
    EXPECT_EQ(result.error(), want);
  }
  EXPECT_FALSE(fs::exists(tmp / "untouched"));
}

// A backup written onto a FAT stick, whose file system refuses to make the
// archive readable by the user only (here a filter of the calling thread
// refuses every change of permission bits), is written all the same.
TEST_F(ExportTest, OntoAFileSystemThatKeepsNoPermissionBits) {
  write("w1", ".env", "KEY=secret\n");
  // Starts as a failure, so a callback that never ran fails the assertion with "not run".
  Result<Json> answer = fail(std::string("not run"));
  testing::run_where_modes_are_not_kept([&] { answer = build_workspace_backup_zip("w1", out, false, false); });
  ASSERT_TRUE(answer) << answer.error();
  // .env is always taken, and it lands in the archive though the permission change was refused.
  EXPECT_EQ(entry_names(python_zip_listing(out / (*answer)["filename"].get<std::string>())),
            (std::vector<std::string>{".env", "manifest.json"}));
}

// A relative folder would be read from the program's working folder (or, by
// the server, from its own): it is refused, named, and nothing is written.
TEST_F(ExportTest, ARelativeOutputFolderIsRefused) {
  write("w1", "identity/SOUL.md", "soul");
  // The working folder is a fresh empty one, so any archive written relative to it would show up
  // there.
  const fs::path cwd = tmp / "cwd";
  fs::create_directories(cwd);
  const fs::path old_cwd = fs::current_path();
  fs::current_path(cwd);
  testing::StandinServer server(workspace("w1"));
  // "~/backups" is relative too, since nothing expands "~"; the empty string is not absolute
  // either.
  for (const std::string folder : {"backups", "./b", "~/backups", ""}) {
    for (const std::uint16_t port : {no_server, server.port()}) {
      auto answer = export_workspace_backup("w1", folder, false, false, port);
      ASSERT_FALSE(answer) << folder;
      EXPECT_EQ(answer.error(), "备份存储位置需要是绝对路径（如 /data/backups）：" + folder);
    }
  }
  // Restored before the checks below, which use full paths.
  fs::current_path(old_cwd);
  EXPECT_THAT(zip_files_in(cwd), ::testing::IsEmpty());
  // Nothing appears inside the workspace either, where the server would have resolved the relative
  // folder; "./b" would have been "b".
  for (const char* folder : {"backups", "b", "~"}) EXPECT_FALSE(fs::exists(workspace("w1") / folder)) << folder;
}

TEST_F(ExportTest, ServerAnswersThroughTheStandin) {
  write("w1", "identity/SOUL.md", "soul");
  {
    testing::StandinServer server(workspace("w1"));
    auto answer = export_workspace_backup("w1", out.string(), false, false, server.port());
    ASSERT_TRUE(answer) << answer.error();
    std::vector<std::string> keys;
    for (const auto& [key, _] : answer->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"filename", "path", "size_bytes", "status"}));
    EXPECT_THAT((*answer)["filename"].get<std::string>(), StartsWith("tallowick-server-backup-"));
    EXPECT_TRUE(fs::exists((*answer)["path"].get<std::string>()));
    EXPECT_THAT(zip_files_in(out), ::testing::ElementsAre((*answer)["filename"].get<std::string>()))
        << "the program wrote no archive of its own";
  }
  // Emptied so that the check at the end sees only what the failure cases wrote.
  fs::remove_all(out);
  const std::pair<std::map<std::string, std::string>, std::string> failures[] = {
      {{{"TALLOWICK_STANDIN_WORKSPACE_STATUS", "404"}}, R"(Backend returned 404 Not Found: {"detail": "Not Found"})"},
      {{{"TALLOWICK_STANDIN_WORKSPACE_BODY", ""}}, "parse response: "},
  };
  for (const auto& [knobs, want] : failures) {
    testing::StandinServer server(workspace("w1"), knobs);
    auto answer = export_workspace_backup("w1", out.string(), false, false, server.port());
    ASSERT_FALSE(answer) << want;
    // A status arrived in both cases, so each comes back as an error and no archive is built
    // locally.
    EXPECT_THAT(answer.error(), StartsWith(want));
  }
  EXPECT_THAT(zip_files_in(out), ::testing::Not(::testing::Contains(::testing::StartsWith("tallowick-backup-"))));
}

}  // namespace
}  // namespace tallowick
