/*
 * Tests the app state file, state.json, under a temporary data root. It covers reading into
 * defaults, saving through the setters, the migration that raises the version, damaged files,
 * failed saves, a poisoned lock and a writer killed mid-save. The fixture points HOME and
 * TALLOWICK_ROOT at a fresh temporary folder, so every test resolves its own data root and starts
 * with no state file. Saves are checked by reading the file text back byte for byte. That fixes
 * member order, two-space indentation and how null and UTF-8 text are written.
 */
#include "root/app_state.h"

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "core/panic.h"
#include "platform/process.h"
#include "testing/fixtures.h"

namespace tallowick {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Members are initialised in declaration order. home must exist before HOME is set to it, and root
// must be computed from home before TALLOWICK_ROOT names it. Reordering these members would read
// one that is not yet constructed.
class AppStateTest : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  // The data root itself is not created here; the first test relies on it being absent until the
  // first save.
  std::filesystem::path root = home / "data-root";
  ScopedEnv root_env{"TALLOWICK_ROOT", root.string()};
  std::filesystem::path state_path = root / "state.json";

  void write_state(const std::string& text) { testing::write_text(state_path, text); }
  std::string read_state() { return testing::read_text(state_path); }

  // migrate_state_file with what it wrote to standard error.
  std::pair<Result<void>, std::string> migrate() {
    ::testing::internal::CaptureStderr();
    // The path and root are passed explicitly, so this migration does not depend on how the data
    // root is resolved.
    auto r = migrate_state_file(state_path, root);
    return {std::move(r), ::testing::internal::GetCapturedStderr()};
  }
};

// A version 1 file in exactly the layout a save produces, with members in record order. It holds
// one escaped character, which a save rewrites as raw UTF-8 (see the second test).
const char* const kFullState = R"({
  "configVersion": 1,
  "currentWorkspaceId": "default",
  "workspaces": [
    {
      "id": "default",
      "name": "Default"
    },
    {
      "id": "w2",
      "name": "Zwei \"2\" \u00e9"
    }
  ],
  "autoStartBackend": true,
  "lastInstalledVersion": "1.2.3",
  "installMode": "user",
  "autoUpdate": false
})";

// Without a file, every getter answers its default, and auto-update reads as enabled although
// nothing is stored. The first save writes a version 0 file with every unset member as null.
TEST_F(AppStateTest, NoFileReadsAsDefaultsAndTheFirstSaveWritesVersionZero) {
  EXPECT_TRUE(is_first_run());
  EXPECT_TRUE(get_auto_update());
  EXPECT_FALSE(get_auto_start_backend());
  EXPECT_FALSE(std::filesystem::exists(root)) << "reading creates nothing";

  ASSERT_TRUE(set_auto_start_backend(true));  // creates the data root
  // Every member is written even when null, in record order. configVersion is 0 because the
  // default state carries 0, whereas a file that merely lacks the member reads as 1.
  EXPECT_EQ(read_state(), R"({
  "configVersion": 0,
  "currentWorkspaceId": null,
  "workspaces": [],
  "autoStartBackend": true,
  "lastInstalledVersion": null,
  "installMode": null,
  "autoUpdate": null
})");
  EXPECT_TRUE(get_auto_start_backend());
  // autoUpdate is stored as null, and a null still reads as enabled.
  EXPECT_TRUE(get_auto_update());

  // The next start-up raises it to 1, keeping the version 0 file.
  const std::string v0 = read_state();
  // Unlike a save, migration rewrites the whole file with keys in alphabetical order. It names the
  // backup it made on standard error.
  const auto [r, err] = migrate();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(err, "Config backup: state.json.backup-v0\n");
  EXPECT_EQ(testing::read_text(root / "state.json.backup-v0"), v0);
  EXPECT_EQ(read_state(), R"({
  "autoStartBackend": true,
  "autoUpdate": null,
  "configVersion": 1,
  "currentWorkspaceId": null,
  "installMode": null,
  "lastInstalledVersion": null,
  "workspaces": []
})");
  EXPECT_EQ(load_app_state().config_version, 1u);
}

// Each setter rewrites every member, so the full state comes back identical except for the two
// members set here. The replace lengths are the lengths of the searched text: 6 for the escape, 24
// for "\"autoStartBackend\": true" and 19 for "\"autoUpdate\": false".
TEST_F(AppStateTest, SaveWritesAllMembersInOrderAndSettersChangeOnlyTheirOwn) {
  write_state(kFullState);
  EXPECT_FALSE(is_first_run());
  EXPECT_FALSE(get_auto_update());
  ASSERT_TRUE(set_auto_update(true));
  ASSERT_TRUE(set_auto_start_backend(false));
  std::string want = kFullState;
  want.replace(want.find("\\u00e9"), 6, "\xC3\xA9");  // text is written as UTF-8
  want.replace(want.find("\"autoStartBackend\": true"), 24, "\"autoStartBackend\": false");
  want.replace(want.find("\"autoUpdate\": false"), 19, "\"autoUpdate\": true");
  EXPECT_EQ(read_state(), want);
  ASSERT_TRUE(set_auto_update(false));
  EXPECT_FALSE(get_auto_update()) << "false is stored, not left out";
  EXPECT_NE(read_state().find("\"autoUpdate\": false"), std::string::npos);
}

TEST_F(AppStateTest, ReadingRules) {
  struct Case {
    std::string text;
    bool parses;
    std::uint32_t version = 0;
    std::size_t workspaces = 0;
  };
  // Accepted: a missing version (read as 1), unknown keys, a workspace given as an [id, name]
  // pair, the array form read by position, and null optional members. Refused: null or wrongly
  // typed required members, 4294967296 (one past the uint32_t maximum) and -1, a workspace without
  // a name, a repeated key, leading bytes before the object, invalid UTF-8, trailing text, empty
  // text and a bare number.
  const Case cases[] = {
      {R"({"workspaces":[{"id":"a","name":"A"}]})", true, 1, 1},  // no version reads as 1
      {R"({"configVersion":2,"workspaces":[["a","A"]],"future":{"x":1}})", true, 2, 1},
      {R"([0,null,[{"id":"a","name":"A","extra":1}],null,null,null,true])", true, 0, 1},
      {R"({"currentWorkspaceId":null,"autoUpdate":null,"autoStartBackend":null})", true, 1, 0},
      {R"({"workspaces":null})", false},
      {R"({"configVersion":null})", false},
      {R"({"configVersion":"1"})", false},
      {R"({"configVersion":4294967296})", false},
      {R"({"configVersion":-1})", false},
      {R"({"workspaces":[{"id":"a"}]})", false},
      {R"({"workspaces":[],"workspaces":[]})", false},
      {R"({"autoUpdate":"yes"})", false},
      {"\xEF\xBB\xBF{\"workspaces\":[]}", false},
      {"{\"installMode\":\"\xFF\"}", false},
      {R"({} {})", false},
      {"", false},
      {"42", false},
  };
  for (const auto& c : cases) {
    write_state(c.text);
    const AppStateFile s = load_app_state();
    if (c.parses) {
      EXPECT_EQ(s.config_version, c.version) << c.text;
      EXPECT_EQ(s.workspaces.size(), c.workspaces) << c.text;
    } else {
      // Any refusal must load exactly as the default state, compared member by member through the
      // JSON text of both, rather than keeping whatever parsed before the error.
      EXPECT_EQ(to_json_text(to_json_value(s)), to_json_text(to_json_value(default_app_state()))) << c.text;
      EXPECT_TRUE(is_first_run()) << c.text;
    }
  }
}

// Only an object whose configVersion is missing or the number 0, or a file holding null, is
// rewritten. The rewrite sets version 1, sorts keys at every depth and keeps unknown members. Only
// version 0 gets a backup. Any other version, a text version, an array or a number stays byte for
// byte as it was.
TEST_F(AppStateTest, Migration) {
  struct Case {
    std::string name;
    std::string before;
    std::optional<std::string> after;  // none: the file stays as it was
    bool backup = false;
  };
  const Case cases[] = {
      {"version 0 is raised, sorted and backed up",
       R"({"workspaces":[{"name":"N","id":"a","x":{"b":1,"a":[{"z":0,"y":1}]}}],"configVersion":0,"zz":null})",
       "{\n  \"configVersion\": 1,\n  \"workspaces\": [\n    {\n      \"id\": \"a\",\n      \"name\": \"N\",\n"
       "      \"x\": {\n        \"a\": [\n          {\n            \"y\": 1,\n            \"z\": 0\n          }\n"
       "        ],\n        \"b\": 1\n      }\n    }\n  ],\n  \"zz\": null\n}",
       true},
      {"a missing version is added without a backup", R"({"workspaces":[],"Unknown":true,"autoUpdate":false})",
       "{\n  \"Unknown\": true,\n  \"autoUpdate\": false,\n  \"configVersion\": 1,\n  \"workspaces\": []\n}"},
      {"null becomes an object", "null", "{\n  \"configVersion\": 1\n}"},
      {"version 1 is left alone", R"({"workspaces":[],"configVersion":1})", std::nullopt},
      {"version 2 is left alone", R"({"configVersion":2})", std::nullopt},
      {"a text version is left alone", R"({"configVersion":"0"})", std::nullopt},
      {"an array is left alone", R"([0,null,[]])", std::nullopt},
      {"a number is left alone", "7", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty root, so a backup left by an earlier case cannot satisfy the
    // existence check.
    std::filesystem::remove_all(root);
    write_state(c.before);
    const auto [r, err] = migrate();
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(read_state(), c.after.value_or(c.before)) << c.name;
    EXPECT_EQ(std::filesystem::exists(root / "state.json.backup-v0"), c.backup) << c.name;
    if (c.backup) {
      EXPECT_EQ(testing::read_text(root / "state.json.backup-v0"), c.before) << c.name;
    }
    EXPECT_EQ(err, c.backup ? "Config backup: state.json.backup-v0\n" : "") << c.name;
  }
}

// The file read as any JSON value, as Python's reader does: the last of a
// repeated key counts, and the rewrite leaves a file the records can read.
TEST_F(AppStateTest, MigrationTakesTheLastOfARepeatedKey) {
  // Both inputs hold a repeated key, so the strict record reader refuses them and they read as a
  // first run. Migration reads them as generic JSON where the later value wins. The first keeps
  // configVersion 0 and is raised; the second keeps the second workspaces array with one name. The
  // rewrite has no repeated keys, so it then loads.
  const std::string migrated =
      "{\n  \"configVersion\": 1,\n  \"workspaces\": [\n    {\n      \"id\": \"a\",\n      \"name\": \"A\"\n    }\n  ]\n}";
  for (const std::string before : {R"({"configVersion":0,"workspaces":[{"id":"a","name":"A"}],"configVersion":0})",
                                   R"({"workspaces":[],"workspaces":[{"id":"a","name":"A","name":"A"}]})"}) {
    std::filesystem::remove_all(root);
    write_state(before);
    EXPECT_TRUE(is_first_run()) << "the records refuse a repeated key";
    const auto [r, err] = migrate();
    ASSERT_TRUE(r) << before << ": " << r.error();
    EXPECT_EQ(read_state(), migrated);
    EXPECT_FALSE(is_first_run()) << before;
  }
}

// With no file, migration succeeds and creates nothing. An unparsable or non-UTF-8 file fails and
// is left untouched.
TEST_F(AppStateTest, MigrationErrors) {
  std::filesystem::create_directories(root);
  auto [none, none_err] = migrate();
  EXPECT_TRUE(none) << "no file: nothing to do";
  EXPECT_FALSE(std::filesystem::exists(state_path));

  const std::pair<std::string, std::string> cases[] = {
      {"\xEF\xBB\xBF{}", "parse state.json failed: "},
      {"{", "parse state.json failed: "},
      {"{\"a\":\"\xFF\"}", "read state.json failed: stream did not contain valid UTF-8"},
  };
  for (const auto& [text, want] : cases) {
    write_state(text);
    const auto [r, err] = migrate();
    ASSERT_FALSE(r) << text;
    // rfind(want, 0) == 0 is a starts-with test; the parser's own detail follows the fixed prefix
    // and is not compared.
    EXPECT_EQ(r.error().rfind(want, 0), 0u) << r.error();
    EXPECT_EQ(read_state(), text) << "nothing is written";
  }
}

// The file is valid JSON but not a valid record, since configVersion is null. Before the save
// overwrites it, it is copied to a state.json.corrupt-* file, and that name appears on standard
// error.
TEST_F(AppStateTest, AnUnparsableFileIsKeptBeforeASaveReplacesIt) {
  const std::string damaged = R"({"workspaces":[{"id":"a","name":"A"}],"configVersion":null})";
  write_state(damaged);
  EXPECT_TRUE(is_first_run()) << "reads as the default state";
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(set_auto_update(false));
  const std::string err = ::testing::internal::GetCapturedStderr();
  const auto names = testing::folder_names(root);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "state.json");
  ASSERT_EQ(names[1].rfind("state.json.corrupt-", 0), 0u) << names[1];
  EXPECT_EQ(testing::read_text(root / names[1]), damaged);
  EXPECT_NE(err.find(names[1]), std::string::npos) << err;
  EXPECT_FALSE(get_auto_update());

  // A valid file is replaced without a copy.
  ASSERT_TRUE(set_auto_update(true));
  // Still two entries: a file that parses is replaced without a copy.
  EXPECT_EQ(testing::folder_names(root).size(), 2u);

  // A second damaged file in the same second gets a name of its own.
  write_state("garbage");
  ASSERT_TRUE(set_auto_update(true));
  write_state("more garbage");
  ASSERT_TRUE(set_auto_update(true));
  EXPECT_EQ(testing::folder_names(root).size(), 4u);
}

// When state.json cannot be read at all (here it is a directory), the save stops with the read
// error instead of treating the file as damaged. A root below a regular file fails when the
// folders are created. Both messages carry the system's text and error number.
TEST_F(AppStateTest, SaveErrors) {
  // A state.json that cannot be read at all is never replaced.
  std::filesystem::create_directories(state_path);
  auto r = set_auto_update(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "read state.json failed: Is a directory (os error 21)");

  testing::write_text(home / "a-file", "x");
  ScopedEnv under_file("TALLOWICK_ROOT", (home / "a-file" / "root").string());
  r = set_auto_start_backend(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "create_dir_all failed: Not a directory (os error 20)");
}

// EXPECT_EXIT runs the block in a child process. A panic inside run_guarded while the state lock
// is held poisons the lock. After that, a setter and migration both fail with the same
// poisoned-lock message. _Exit ends the child at once with code 0 only when both failed that way.
TEST_F(AppStateTest, APanicWhileHoldingTheLockBreaksItForGood) {
  // In a child process, so that the broken lock does not outlive the test.
  EXPECT_EXIT(
      {
        run_guarded("test", [] {
          auto guard = lock_app_state();
          if (guard) panic("boom");
        });
        auto r = set_auto_update(true);
        const bool broken = !r && r.error() == "state lock failed: poisoned lock: another task failed inside";
        const auto m = migrate_state_file(state_path, root);
        std::_Exit(broken && !m && m.error() == r.error() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Runs the real tallowick-invoke tool. A missing key and a string where a boolean is expected are
// both refused before the command runs, so no state file appears. A well-formed call then stores
// false, and the getter returns it.
TEST_F(AppStateTest, CommandsDecodeTheirArguments) {
  const std::string invoke = (testing::build_dir() / "tallowick-invoke").string();
  const std::map<std::string, std::optional<std::string>> env = {{"TALLOWICK_ROOT", root.string()}};
  const std::pair<std::string, std::string> cases[] = {
      {"{}", R"({"ok":false,"error":"invalid args `enabled` for command `set_auto_update`: command set_auto_update missing required key enabled"})"},
      {R"({"enabled":"false"})", R"({"ok":false,"error":"invalid args `enabled` for command `set_auto_update`: invalid type: string \"false\", expected a boolean"})"},
  };
  for (const auto& [payload, want] : cases) {
    const auto run = testing::run_tool({invoke, "set_auto_update", payload}, env);
    EXPECT_EQ(run.out, want + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(state_path)) << "nothing written";
  EXPECT_EQ(testing::run_tool({invoke, "set_auto_update", R"({"enabled":false})"}, env).out,
            "{\"ok\":true,\"value\":null}\n");
  EXPECT_EQ(testing::run_tool({invoke, "get_auto_update"}, env).out, "{\"ok\":true,\"value\":false}\n");
  EXPECT_EQ(testing::run_tool({invoke, "--raw", "is_first_run", "bytes"}, env).out, "{\"ok\":true,\"value\":true}\n");
}

// A process that is killed in the middle of a save never leaves a torn or
// emptied state.json behind. Each round waits until the helper has saved
// once, then kills it at a random moment of its next saves.
TEST_F(AppStateTest, StateSurvivesAWriterKilledAtAnyMoment) {
  // Each of 100 rounds spawns the save-loop helper and waits until it has written the marker file,
  // meaning it saved at least once. It then kills the helper after 0 to 3000 microseconds.
  // state.json must still parse strictly, with both workspaces and the UTF-8 name intact.
  write_state(kFullState);
  const std::string helper = (testing::build_dir() / "tests" / "state_save_loop").string();
  // A fixed seed makes the sequence of kill delays the same on every run.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  for (int round = 0; round < 100; ++round) {
    const auto saved = home / "saved";
    // Removing the marker first ensures the wait below sees a save by this round's helper, not the
    // last one's.
    std::filesystem::remove(saved);
    platform::Command command{.program = helper, .args = {saved.string()}};
    command.env.set("TALLOWICK_ROOT", root.string());
    auto child = platform::spawn(command);
    ASSERT_TRUE(child) << child.error();
    // Bounded only so that a broken helper cannot hang the test.
    for (int i = 0; i < 60000 && !std::filesystem::exists(saved); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_TRUE(child->kill());
    auto status = child->wait();
    ASSERT_TRUE(status);
    // Signaled shows the kill ended the helper, so the kill landed while it was still saving in a
    // loop.
    ASSERT_EQ(status->kind, ExitStatus::Kind::Signaled) << "the helper stopped on its own in round " << round;
    ASSERT_TRUE(std::filesystem::exists(saved)) << "the helper never saved in round " << round;

    auto state = parse_record<AppStateFile>(read_state());
    ASSERT_TRUE(state) << "round " << round << ": " << state.error() << "\n" << read_state();
    ASSERT_EQ(state->workspaces.size(), 2u) << "round " << round;
    EXPECT_EQ(state->workspaces[1].name, "Zwei \"2\" \xC3\xA9");
  }
  // No round may leave a file damaged enough for a later save to copy it aside as corrupt.
  for (const auto& name : testing::folder_names(root)) EXPECT_EQ(name.find("corrupt"), std::string::npos) << name;
}

}  // namespace
}  // namespace tallowick
