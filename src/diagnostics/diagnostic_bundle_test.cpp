/*
 * Tests export_diagnostic_bundle by writing real trees under a temporary data root and home,
 * exporting them, and reading the archive back with Python's zipfile module. That module checks
 * each entry's CRC and reports names, methods, times, flags and contents as JSON. The fixture
 * points TALLOWICK_ROOT and HOME at the temporary folder for each test, and its bundle helper
 * writes to out/b.zip and expects that path back. Where the order of entries follows the order a
 * folder is listed in, the expected list is built from that same listing rather than from sorted
 * names.
 */
#include "diagnostics/diagnostic_bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "core/json.h"
#include "testing/fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

// The archive as Python's zipfile reads it: its entries with method, DOS
// time, UTF-8 flag, whether a ZIP64 field is there, and their content; how
// many seconds ago in UTC each entry's time was; whether the archive has a
// ZIP64 end record.
Json python_zip_listing(const fs::path& archive) {
  // testzip fails the script on any bad CRC. An entry counts as ZIP64 when its extra field starts
  // with the ZIP64 header ID, and the end record is sought anywhere in the bytes. Contents are
  // decoded with replacement, so binary entries still fit in JSON. Ages treat each DOS time as
  // UTC.
  static const char* const script =
      "import calendar, json, sys, time, zipfile\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "with zipfile.ZipFile(sys.argv[1]) as z:\n"
      "    assert z.testzip() is None\n"
      "    entries = [{'name': i.filename, 'method': i.compress_type, 'time': list(i.date_time),\n"
      "                'utf8': bool(i.flag_bits & 0x800), 'zip64': b'\\x01\\x00' in i.extra[:2],\n"
      "                'content': z.read(i).decode('utf-8', 'replace')} for i in z.infolist()]\n"
      "age = [calendar.timegm(time.gmtime()) - calendar.timegm(tuple(e['time']) + (0, 0, 0)) for e in entries]\n"
      "print(json.dumps({'entries': entries, 'ages': age,\n"
      "                  'zip64_end': b'PK\\x06\\x06' in data, 'comment': z.comment.decode()}))\n";
  // The script comes in through -c, so sys.argv[1] is the archive path.
  const auto run = testing::run_tool({"/usr/bin/python3", "-c", script, archive.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  auto listing = parse_json_strict(run.out);
  // Output that does not parse gives an empty listing, so later checks fail on the missing
  // entries.
  return listing ? *listing : Json();
}

std::vector<std::string> entry_names(const Json& listing) {
  std::vector<std::string> names;
  for (const auto& e : listing["entries"]) names.push_back(e["name"]);
  return names;
}

// The names in a folder as the system lists them.
std::vector<std::string> listing_order(const fs::path& dir) {
  std::vector<std::string> names;
  // directory_iterator gives the system's own order, which the bundle's walk is expected to follow
  // too.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

// One moment for every age, so that equal ages are equal times.
void set_age(const fs::path& file, int seconds) {
  // The static moment is taken on the first call, so files given the same age get exactly the same
  // modification time, even across tests in one process.
  static const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(file, now - std::chrono::seconds(seconds));
}

class DiagnosticBundleTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  fs::path root = tmp / "root";
  fs::path home = tmp / "home";
  fs::path ws = root / "workspaces" / "w";
  fs::path logs = root / "logs";
  testing::ScopedEnv root_env{"TALLOWICK_ROOT", root.string()};
  testing::ScopedEnv home_env{"HOME", home.string()};
  testing::ScopedEnv config_env{"XDG_CONFIG_HOME", std::nullopt};

  Json bundle(const std::string& id, const std::optional<std::string>& system_info) {
    const fs::path out = tmp / "out" / "b.zip";
    const auto path = export_diagnostic_bundle(id, system_info, out.string());
    // If the export fails, value_or falls back to the error text, which then shows in the failure
    // message.
    EXPECT_EQ(path.value_or(path.has_value() ? "" : path.error()), out.string());
    return python_zip_listing(out);
  }
};

TEST_F(DiagnosticBundleTest, HoldsEveryRowInOrderAsOneUniformArchive) {
  testing::write_text(ws / "logs" / "tallowick-serve.log", "serve");
  testing::write_text(ws / "logs" / "sub" / "x.log", "x");
  // The non-ASCII name is the only entry that must carry the UTF-8 flag.
  testing::write_text(ws / "logs" / "日志.log", "zh");
  const char* folders[] = {"llm_debug", "delegation_logs", "react_traces", "traces",
                           "orgs",      "tool_overflow",   "failure_analysis", "retrospects"};
  for (const char* folder : folders) testing::write_text(ws / "data" / folder / "f.json", folder);
  // This file is older than traces/f.json, so it must follow it, as trace folders take the newest
  // files first.
  testing::write_text(ws / "data" / "traces" / "a" / "b.json", "deep");
  set_age(ws / "data" / "traces" / "a" / "b.json", 100);
  const char* state_files[] = {"runtime_state.json", "sub_agent_states.json", "backend.heartbeat",
                               "sessions/sessions.json", "sessions/channel_registry.json", "scheduler/tasks.json",
                               "scheduler/executions.json"};
  for (const char* file : state_files) testing::write_text(ws / "data" / file, file);
  // Only regular files whose names start with "onboarding-" and end in ".log" are taken. The
  // differently cased name, the name without a dash, the .txt file and the folder below are left
  // out, while "onboarding-.log" with an empty date still counts.
  for (const char* file : {"frontend.log", "crash.log", "autostart.log", "onboarding-.log",
                           "onboarding-2025-01-01.log", "Onboarding-x.log", "onboarding.log", "onboarding-x.txt"}) {
    testing::write_text(logs / file, file);
  }
  fs::create_directories(logs / "onboarding-dir.log");

  const Json listing = bundle("w", "{\n  \"os\": \"Linux\"\n}");
  std::vector<std::string> expected_logs;
  for (const auto& name : listing_order(ws / "logs")) {
    // The sub folder is replaced by the file found in it, keeping the folder's place in the
    // listing.
    if (name == "sub") expected_logs.push_back("logs/sub/x.log");
    else expected_logs.push_back("logs/" + name);
  }
  std::vector<std::string> expected = expected_logs;
  for (const char* folder : folders) {
    expected.push_back(std::string(folder) + "/f.json");
    if (std::string(folder) == "traces") expected.push_back("traces/a/b.json");  // older
  }
  for (const char* name : {"state/runtime_state.json", "state/sub_agent_states.json", "state/backend.heartbeat",
                           "state/sessions.json", "state/channel_registry.json", "state/scheduler_tasks.json",
                           "state/scheduler_executions.json", "global_logs/frontend.log", "global_logs/crash.log"}) {
    expected.push_back(name);
  }
  // The onboarding logs follow the listing order of the logs folder.
  for (const auto& name : listing_order(logs)) {
    if (name == "onboarding-.log" || name == "onboarding-2025-01-01.log") expected.push_back("global_logs/" + name);
  }
  expected.push_back("system-info.json");
  EXPECT_EQ(entry_names(listing), expected);

  const Json& first = listing["entries"][0];
  for (const auto& e : listing["entries"]) {
    // Method 8 is deflate, which every entry uses, even the tiny ones.
    EXPECT_EQ(e["method"], 8) << e["name"];
    // Every entry shares the one time taken when the archive was created, not its file's own time.
    EXPECT_EQ(e["time"], first["time"]) << e["name"];
    // An archive this small needs no ZIP64 fields, no ZIP64 end record and no comment.
    EXPECT_FALSE(e["zip64"]) << e["name"];
    const std::string name = e["name"];
    EXPECT_EQ(e["utf8"], name == "logs/日志.log") << name;
  }
  EXPECT_FALSE(listing["zip64_end"]);
  EXPECT_EQ(listing["comment"], "");
  // The archive's time is UTC, taken just before.
  EXPECT_GE(listing["ages"][0].get<int>(), 0);
  EXPECT_LE(listing["ages"][0].get<int>(), 60);
  EXPECT_EQ(listing["entries"].back()["content"], "{\n  \"os\": \"Linux\"\n}");
  // The entry before system-info.json is the last onboarding log. substr(12) drops "global_logs/",
  // leaving the file's name, which is also its content.
  EXPECT_EQ(listing["entries"][expected.size() - 2]["content"], expected[expected.size() - 2].substr(12));
}

// The llm_debug budget is 10 MiB. The newest file, 12 MiB, is over it alone and is skipped; 4 MiB
// is taken; 6 MiB brings the total to exactly 10 MiB and is taken; one more byte would exceed the
// budget.
TEST_F(DiagnosticBundleTest, TraceFoldersTakeTheNewestFilesWithinTheirBudget) {
  const fs::path debug = ws / "data" / "llm_debug";
  constexpr std::size_t MiB = 1024 * 1024;
  const struct {
    const char* name;
    std::size_t size;
    int age;
  } files[] = {
      {"big-newest.bin", 12 * MiB, 0},    // over the budget: passed over
      {"a.bin", 4 * MiB, 10},
      {"b/older.bin", 6 * MiB, 20},       // exactly the rest of the budget: taken
      {"one-byte-too-many.bin", 1, 30},
  };
  for (const auto& f : files) {
    testing::write_text(debug / f.name, std::string(f.size, 'z'));
    set_age(debug / f.name, f.age);
  }
  // Equal times keep the order of the listing.
  for (const char* name : {"p.json", "q.json", "r.json"}) {
    testing::write_text(ws / "data" / "orgs" / name, name);
    set_age(ws / "data" / "orgs" / name, 50);
  }
  std::vector<std::string> expected = {"llm_debug/a.bin", "llm_debug/b/older.bin"};
  // With equal times, stable_sort keeps the walk's order, which here is the listing order.
  for (const auto& name : listing_order(ws / "data" / "orgs")) expected.push_back("orgs/" + name);
  EXPECT_EQ(entry_names(bundle("w", std::nullopt)), expected);
}

// The workspace here has no files, so system-info.json is the only entry that can appear, and its
// content is compared byte for byte.
TEST_F(DiagnosticBundleTest, SystemInfoIsWrittenOnlyWhenGiven) {
  const struct {
    std::optional<std::string> info;
    std::vector<std::string> names;
  } cases[] = {
      {std::nullopt, {}},
      {"", {"system-info.json"}},
      {"not even JSON", {"system-info.json"}},
  };
  for (const auto& c : cases) {
    const Json listing = bundle("w", c.info);
    EXPECT_EQ(entry_names(listing), c.names);
    if (c.info) {
      EXPECT_EQ(listing["entries"][0]["content"], *c.info);
    }
  }
}

// Dangling links, a link loop, FIFOs and a folder in place of a state file must neither block the
// export nor fail it.
TEST_F(DiagnosticBundleTest, OddTreesGiveAnArchiveAndNeverBlock) {
  testing::write_text(logs / "crash.log", "crash");
  testing::write_text(ws / "logs" / "a.log", "a");
  fs::create_symlink(ws / "logs" / "missing", ws / "logs" / "dangling");
  // The loop leads back to logs, which is already being walked, so its files are not taken again.
  fs::create_directory_symlink(ws / "logs", ws / "logs" / "loop");
  // A FIFO met in the walk gives an empty entry and is never opened, since opening one for reading
  // would wait for a writer.
  ASSERT_EQ(::mkfifo((ws / "logs" / "pipe").c_str(), 0600), 0);
  // A folder or FIFO where a state file or global log belongs is no regular file, so it is left
  // out entirely.
  fs::create_directories(ws / "data" / "runtime_state.json");
  fs::create_directories(ws / "data" / "sessions");
  ASSERT_EQ(::mkfifo((ws / "data" / "sessions" / "sessions.json").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((logs / "frontend.log").c_str(), 0600), 0);

  const Json listing = bundle("w", std::nullopt);
  std::map<std::string, std::string> entries;
  for (const auto& e : listing["entries"]) entries[e["name"]] = e["content"];
  EXPECT_EQ(entries, (std::map<std::string, std::string>{{"logs/a.log", "a"},
                                                         {"logs/dangling", ""},
                                                         {"logs/pipe", ""},
                                                         {"global_logs/crash.log", "crash"}}));

  // An unknown id, one that climbs out of workspaces and an empty one each count as a workspace
  // without a folder, so only the global logs and the system info remain.
  for (const std::string id : {"missing", "../w", ""}) {
    EXPECT_EQ(entry_names(bundle(id, "i")), (std::vector<std::string>{"global_logs/crash.log", "system-info.json"}))
        << id;
  }
}

// Links are followed wherever they lead: the user sends the bundle.
TEST_F(DiagnosticBundleTest, LinksAreFollowed) {
  // Files outside the root, reached through absolute, relative and folder links, are taken with
  // their contents.
  testing::write_text(tmp / "outside" / "secret", "secret");
  testing::write_text(tmp / "outside" / "old-logs" / "old.log", "old");
  testing::write_text(ws / "notes.txt", "notes");
  fs::create_directories(ws / "logs");
  fs::create_directories(ws / "data");
  fs::create_directories(logs);
  fs::create_symlink(tmp / "outside" / "secret", ws / "logs" / "absolute.log");
  // The target is resolved from the logs folder: four levels up is the temporary folder.
  fs::create_symlink("../../../../outside/secret", ws / "logs" / "relative.log");
  fs::create_symlink("../notes.txt", ws / "logs" / "inside.log");
  fs::create_directory_symlink(tmp / "outside" / "old-logs", ws / "logs" / "old");
  fs::create_symlink(tmp / "outside" / "secret", ws / "data" / "runtime_state.json");
  fs::create_symlink(tmp / "outside" / "secret", logs / "crash.log");

  const Json listing = bundle("w", std::nullopt);
  std::map<std::string, std::string> entries;
  for (const auto& e : listing["entries"]) entries[e["name"]] = e["content"];
  EXPECT_EQ(entries, (std::map<std::string, std::string>{{"logs/absolute.log", "secret"},
                                                         {"logs/relative.log", "secret"},
                                                         {"logs/inside.log", "notes"},
                                                         {"logs/old/old.log", "old"},
                                                         {"state/runtime_state.json", "secret"},
                                                         {"global_logs/crash.log", "secret"}}));
}

// Levels of folders, each linking ten times to the next: walked path by path
// that is 11 111 entries for five levels (and ten times more per level); each
// real folder once, it is one entry per file. A folder of the workspace's own
// stays in its own row, whatever links to it from another.
TEST_F(DiagnosticBundleTest, EachRealFolderIsTakenOnce) {
  // With ten links per level, a walk by path would meet the last level ten thousand times; walked
  // by real folder, each file is read once.
  constexpr int kLevels = 5;
  for (int level = 0; level < kLevels; ++level) {
    const fs::path dir = level == 0 ? ws / "logs" : tmp / "levels" / std::to_string(level);
    testing::write_text(dir / "f.log", std::to_string(level));
    for (int link = 0; level + 1 < kLevels && link < 10; ++link) {
      fs::create_directory_symlink(tmp / "levels" / std::to_string(level + 1), dir / ("l" + std::to_string(link)));
    }
  }
  testing::write_text(ws / "data" / "traces" / "t.json", "t");
  // The link from logs is met before the traces row, yet t.json must appear once and under traces,
  // as the last entry.
  fs::create_directory_symlink(ws / "data" / "traces", ws / "logs" / "traces");

  const Json listing = bundle("w", std::nullopt);
  std::multiset<std::string> contents;
  for (const auto& e : listing["entries"]) contents.insert(e["content"].get<std::string>());
  EXPECT_EQ(contents, (std::multiset<std::string>{"0", "1", "2", "3", "4", "t"}));
  EXPECT_EQ(entry_names(listing).back(), "traces/t.json");
}

// Where the file system has no unnamed files (a FAT or NTFS drive; here the
// program is kept from naming one by a /proc hidden in a mount namespace of
// its own), the archive is written under a hidden name in its folder until
// it is whole. Saved into the workspace's logs, or where a link there leads,
// that file was taken into the bundle, read while it grew from that very
// reading, without end, until the disk was full.
TEST_F(DiagnosticBundleTest, TheArchiveInTheMakingIsNotTakenIntoItself) {
  // Hiding /proc behind a tmpfs needs root and a mount namespace.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  if (testing::run_tool({"unshare", "--mount", "true"}).exit_code != 0) GTEST_SKIP() << "no mount namespace here";
  testing::write_text(ws / "logs" / "a.log", std::string(1 << 20, 'a'));
  testing::write_text(tmp / "saved" / "old.zip", "an archive of the user's");
  fs::create_directories(ws / "data");
  fs::create_directory_symlink(tmp / "saved", ws / "data" / "traces");
  // In its own mount namespace the shell covers /proc with an empty tmpfs and then becomes the
  // tool, with $0 as the tool and $1 as the payload.
  const std::string export_hiding_proc =
      "mount -t tmpfs none /proc && exec \"$0\" export_diagnostic_bundle \"$1\"";
  // The first archive goes into the workspace's logs and the second into the folder that the
  // traces link leads to; the bundle walks both folders.
  for (const fs::path& out : {ws / "logs" / "b.zip", tmp / "saved" / "b.zip"}) {
    SCOPED_TRACE(out);
    const Json payload = {{"workspaceId", "w"}, {"destPath", out.string()}};
    const auto run = testing::run_tool({"timeout", "60", "unshare", "--mount", "sh", "-c", export_hiding_proc,
                                        (testing::build_dir() / "tallowick-invoke").string(), to_json_text(payload)});
    ASSERT_EQ(run.out, to_json_text(Json{{"ok", true}, {"value", out.string()}}) + "\n") << run.err;
    std::vector<std::string> expected = {"logs/a.log"};
    // The second export, into saved, finds the first archive whole in logs and takes it, yet never
    // takes its own file in saved.
    if (out.parent_path() != ws / "logs") expected.push_back("logs/b.zip");  // the first one, whole
    expected.push_back("traces/old.zip");
    std::vector<std::string> names = entry_names(python_zip_listing(out));
    // Names are sorted because the order within each folder depends on the listing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
  }
}

TEST_F(DiagnosticBundleTest, WhereTheArchiveGoes) {
  const fs::path nested = tmp / "new" / "folder" / "d.zip";
  EXPECT_EQ(export_diagnostic_bundle("w", std::nullopt, nested.string()).value_or("?"), nested.string());
  // The archive is expected to be readable and writable by its owner only.
  EXPECT_EQ(testing::file_mode(nested), 0600u);

  // A folder as the destination is refused when the file is created, with the system's error text.
  const auto on_folder = export_diagnostic_bundle("w", std::nullopt, tmp.path().string());
  ASSERT_FALSE(on_folder);
  EXPECT_EQ(on_folder.error(), "Failed to create zip file: Is a directory (os error 21)");
  // An empty path names no file: refused before anything is compressed.
  const auto unnamed = export_diagnostic_bundle("w", std::nullopt, "");
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error(), "Failed to create zip file: No such file or directory (os error 2)");

  // Only a regular file is replaced: a FIFO or a device stays what it is.
  ASSERT_EQ(::mkfifo((tmp / "fifo.zip").c_str(), 0600), 0);
  std::vector<fs::path> special = {tmp / "fifo.zip"};
  if (::geteuid() == 0) {
    ASSERT_EQ(::mknod((tmp / "full.zip").c_str(), S_IFCHR | 0600, makedev(1, 7)), 0);  // /dev/full
    special.push_back(tmp / "full.zip");
  }
  for (const fs::path& path : special) {
    const auto refused = export_diagnostic_bundle("w", std::nullopt, path.string());
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(), "Failed to create zip file: not a regular file") << path;
    // symlink_status looks at the path itself, so this shows that the special file was not
    // replaced by a regular one.
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(path))) << path;
  }

  const auto in_downloads = export_diagnostic_bundle("w", std::nullopt, std::nullopt);
  ASSERT_TRUE(in_downloads) << in_downloads.error();
  // Without a destination, the archive goes into HOME/Downloads, created if needed, under a name
  // that holds the unix seconds.
  EXPECT_EQ(fs::path(*in_downloads).parent_path(), home / "Downloads");
  EXPECT_TRUE(std::regex_match(fs::path(*in_downloads).filename().string(),
                               std::regex(R"(tallowick-diagnostic-\d+\.zip)")));
  EXPECT_EQ(testing::folder_names(home / "Downloads").size(), 1u) << "no temporary file is left";
}

}  // namespace
}  // namespace tallowick
