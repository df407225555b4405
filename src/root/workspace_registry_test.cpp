/*
 * Each test gets a fresh temporary HOME and points the root variable at a folder beneath it, so
 * every registry call reads and writes a new state.json. The tests cover the order of the
 * validation messages, the first-workspace rule, keeping the registry unchanged when a folder
 * cannot be laid out, restoring folders when listing, refusing ids that escape the folder,
 * switching the current workspace, and concurrent creates.
 */
#include "root/workspace_registry.h"

#include <thread>

#include <gtest/gtest.h>

#include "root/app_state.h"
#include "root/workspace_id.h"
#include "testing/fixtures.h"

namespace tallowick {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

class WorkspaceRegistryTest : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  // The root sits two levels below HOME and is not created here, so tests can check whether a call
  // creates it.
  fs::path root = home / "a" / "root";
  ScopedEnv root_env{"TALLOWICK_ROOT", root.string()};

  // The ids are read straight from state.json rather than through list_workspaces, which would
  // also lay out the folders.
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (const auto& w : load_app_state().workspaces) ids.push_back(w.id);
    return ids;
  }
};

TEST_F(WorkspaceRegistryTest, CreateChecksIdAndNameFirst) {
  const std::string chars = "workspace id can only contain a-z, A-Z, 0-9, _ and -";
  // An empty id paired with an empty name shows that the id is checked before the name.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"", "", "workspace id is empty"},  // the id's message comes first
      {"a.b", "", chars},
      {std::string(65, 'x'), "N", "workspace id too long (max 64 chars)"},
      {"--", "N", "workspace id must contain at least one letter or digit"},
      {"Nul", "N", "workspace id conflicts with a reserved system name"},
      {"ok", " \t ", "workspace name is empty"},
  };
  for (const auto& [id, name, want] : cases) {
    auto r = create_workspace(id, name, true);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), want);
  }
  // The root path does not exist at all, which proves that validation runs before any folder is
  // made.
  EXPECT_FALSE(fs::exists(root)) << "a refused request writes nothing";
}

TEST_F(WorkspaceRegistryTest, CreateRegistersLaysOutAndChoosesTheCurrentWorkspace) {
  // The spaces around the id are trimmed, but the name keeps its spaces.
  auto first = create_workspace("  first  ", " My first ", false);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(to_json_text(to_json_value(*first)),
            R"({"id":"first","name":" My first ","path":")" + (root / "workspaces" / "first").string() +
                R"(","isCurrent":true})")
      << "the very first workspace becomes current whatever setCurrent says";
  // SOUL.md is one of the starter files, so its presence shows the scaffold ran.
  EXPECT_TRUE(fs::is_regular_file(root / "workspaces" / "first" / "identity" / "SOUL.md"));

  auto second = create_workspace("second", "Second", false);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->is_current);
  EXPECT_EQ(get_current_workspace_id(), "first");

  // "First" is accepted next to "first" because the duplicate check compares bytes, and
  // set_current=true moves the current id to it.
  auto third = create_workspace("First", "Case differs", true);
  ASSERT_TRUE(third) << "ids are compared byte for byte";
  EXPECT_TRUE(third->is_current);
  EXPECT_EQ(get_current_workspace_id(), "First");

  // A duplicate is refused even when set_current is true, and it changes neither the list nor the
  // current id.
  auto again = create_workspace("second", "Again", true);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "workspace id already exists");

  const AppStateFile state = load_app_state();
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"first", "second", "First"}));
  EXPECT_EQ(state.workspaces[0].name, " My first ") << "the name is stored as sent";
  // create_workspace never sets config_version, so a newly created file keeps 0.
  EXPECT_EQ(state.config_version, 0u) << "a fresh file waits for the start-up migration";

  auto list = list_workspaces();
  ASSERT_TRUE(list);
  // The list follows registration order, so index 2 is "First", the last one created.
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[2].id, "First");
  EXPECT_TRUE((*list)[2].is_current);
  EXPECT_FALSE((*list)[0].is_current);
}

TEST_F(WorkspaceRegistryTest, CreateAfterAFailedSaveLeavesNoFolder) {
  // With a folder where state.json belongs, the locked steps fail before the scaffold runs.
  fs::create_directories(root / "state.json");  // cannot be read: never replaced
  auto r = create_workspace("w", "W", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "read state.json failed: Is a directory (os error 21)");
  // No folder for "w" exists, because the save, or an earlier locked step, failed before any
  // layout.
  EXPECT_FALSE(fs::exists(workspace_dir("w")));
}

// A file in the new workspace's place: the creation fails and leaves the
// registry as it was, so listing still works and the id can be created once
// the file is gone.
TEST_F(WorkspaceRegistryTest, CreateWhoseFolderCannotBeLaidOutIsNotKept) {
  ASSERT_TRUE(create_workspace("first", "First", true));
  // A plain file at the workspace's path makes create_dir_all fail, which gives the "create data
  // dir failed" error.
  testing::write_text(workspace_dir("taken"), "x");
  auto r = create_workspace("taken", "Taken", true);
  ASSERT_FALSE(r);
  // rfind from position 0 matches only at the start, so this checks that the message begins with
  // the given prefix.
  EXPECT_EQ(r.error().rfind("create data dir failed: ", 0), 0u) << r.error();
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"first"});
  EXPECT_EQ(get_current_workspace_id(), "first");
  // Listing still works because the failed entry was taken back out of state.json.
  EXPECT_TRUE(list_workspaces());

  // With the file gone, the same id can be created: it was not left behind as a duplicate.
  fs::remove(workspace_dir("taken"));
  auto again = create_workspace("taken", "Taken", true);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->is_current);
}

TEST_F(WorkspaceRegistryTest, ListRecreatesMissingFoldersAndAnswersNoPartialList) {
  // An empty registry answers an empty list, not an error.
  auto empty = list_workspaces();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(fs::is_directory(root / "workspaces")) << "the first listing creates the root and workspaces";

  ASSERT_TRUE(create_workspace("a", "A", true));
  ASSERT_TRUE(create_workspace("b", "B", false));
  // Deleting a's folder and listing again restores its .env through the scaffold.
  fs::remove_all(workspace_dir("a"));
  ASSERT_TRUE(list_workspaces());
  EXPECT_TRUE(fs::is_regular_file(workspace_dir("a") / ".env"));

  // A file where b's persona folder belongs fails the whole listing.
  fs::remove_all(workspace_dir("b") / "identity" / "personas");
  // A plain file where a folder belongs makes the scaffold fail for b, so the whole listing fails.
  testing::write_text(workspace_dir("b") / "identity" / "personas", "x");
  auto broken = list_workspaces();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().rfind("create identity/personas dir failed: ", 0), 0u) << broken.error();
}

TEST_F(WorkspaceRegistryTest, ListRefusesAnEditedIdThatLeavesTheWorkspacesFolder) {
  // The file is written by hand to hold an id that climbs out of the workspaces folder.
  testing::write_text(root / "state.json",
                      R"({"workspaces":[{"id":"ok","name":"Ok"},{"id":"../../escape","name":"Bad"}]})");
  auto r = list_workspaces();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid workspace id: ../../escape");
  // From workspaces, "../../escape" leads to HOME/a/escape, so the test checks that neither that
  // path nor root/escape was created.
  EXPECT_FALSE(fs::exists(root / "escape"));
  EXPECT_FALSE(fs::exists(home / "a" / "escape"));
}

TEST_F(WorkspaceRegistryTest, SetCurrent) {
  ASSERT_TRUE(create_workspace("a", "A", true));
  ASSERT_TRUE(create_workspace("b", "B", false));
  // This snapshot lets the test show that refused switches leave the file byte for byte unchanged.
  const std::string before = testing::read_text(root / "state.json");

  const std::pair<std::string, std::string> refused[] = {
      {"c", "workspace id not found"},
      {"A", "workspace id not found"},
      {"../a", "invalid workspace id: ../a"},
      {"", "invalid workspace id: "},
  };
  for (const auto& [id, want] : refused) {
    auto r = set_current_workspace(id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), want);
  }
  EXPECT_EQ(testing::read_text(root / "state.json"), before) << "nothing written";

  fs::remove_all(workspace_dir("b"));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(set_current_workspace("b"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "workspace dir missing, recreating scaffold: " + workspace_dir("b").string() + "\n");
  // The scaffold restores the whole layout, starter files included.
  EXPECT_TRUE(fs::is_regular_file(workspace_dir("b") / "identity" / "personas" / "jarvis.md"));
  EXPECT_EQ(get_current_workspace_id(), "b");

  // An existing folder is not touched.
  fs::remove(workspace_dir("a") / ".env");
  ASSERT_TRUE(set_current_workspace("a"));
  EXPECT_FALSE(fs::exists(workspace_dir("a") / ".env"));
}

TEST_F(WorkspaceRegistryTest, CurrentIdOfAMissingOrDamagedFileIsNone) {
  EXPECT_EQ(get_current_workspace_id(), std::nullopt);
  // A null workspaces list makes the file unreadable as a whole, so no current id is answered
  // either.
  testing::write_text(root / "state.json", R"({"currentWorkspaceId":"x","workspaces":null})");
  EXPECT_EQ(get_current_workspace_id(), std::nullopt);
  testing::write_text(root / "state.json", R"({"currentWorkspaceId":"not-listed"})");
  // A current id that is not in the list is still answered as stored.
  EXPECT_EQ(get_current_workspace_id(), "not-listed");
}

TEST_F(WorkspaceRegistryTest, ConcurrentCreatesAllEndUpRegistered) {
  constexpr int kThreads = 20;
  std::vector<std::thread> threads;
  // char is used instead of bool because std::vector<bool> packs bits together, and concurrent
  // writes to neighbouring elements would race.
  std::vector<char> succeeded(kThreads, 0);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &succeeded] {
      // Each thread creates a different id with set_current=false. Only the lock keeps every entry
      // in the final list.
      succeeded[i] = create_workspace("ws" + std::to_string(i), "W", false).has_value();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(succeeded[i]) << i;
  auto ids = listed_ids();
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> want;
  for (int i = 0; i < kThreads; ++i) want.push_back("ws" + std::to_string(i));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ids, want);
  // Whichever create ran first under the lock set the current id, by the first-workspace rule.
  EXPECT_TRUE(get_current_workspace_id().has_value());
}

}  // namespace
}  // namespace tallowick
