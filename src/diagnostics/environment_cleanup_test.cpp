/*
 * Exercises cleanup_old_environment, force_remove_dir and factory_reset against a temporary data
 * root from the backend fixture. Removal refusals are injected through the fixture's `refuse`
 * callback, which lets a test simulate entries that cannot be deleted. Tests that touch servers or
 * mounts first move into their own PID namespace, and some skip unless run as root. They check the
 * exact answer texts, what stays on disk and how removals exclude Python environment work.
 */
#include "diagnostics/environment_cleanup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "backend/pid_file.h"
#include "backend/test_fixture.h"
#include "diagnostics/force_remove.h"
#include "platform/remove_tree.h"
#include "root/root_migration.h"
#include "testing/pid_namespace.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

// This must match the note text built into cleanup_old_environment character for character.
constexpr const char* kModulesNote = "注意: 清理 venv 后已安装的外置模块（vector-memory 等）可能需要重新安装";

class CleanupTest : public BackendTest {
 protected:
  // What the removals refuse: nothing until a test asks.
  platform::RemovalRefusal refuse;

  // The removal of `path` itself is refused, `times` times (none: always).
  void refuse_removal_of(const fs::path& path, std::optional<int> times = std::nullopt) {
    // The counter is shared, so every copy of the callable counts down the same budget.
    auto left = std::make_shared<std::optional<int>>(times);
    refuse = [path, left](const fs::path& p) {
      if (p != path) return false;
      // An empty budget refuses every time the path is asked about.
      if (!*left) return true;
      // Post-decrement: with times 1, the first call sees 1 and refuses, leaving 0; the second
      // sees 0 and allows.
      return (**left)-- > 0;
    };
  }
};

TEST_F(CleanupTest, RemovesWhatIsAskedAndPresentAndNotesModuleFolders) {
  struct Case {
    const char* name;
    bool venv, runtime;           // present
    const char* modules;          // "dir", "files" or "" (none)
    bool clean_venv, clean_runtime;
    std::string answer;
  };
  // The note follows the removed names inside " (" and ")".
  const std::string note = std::string(" (") + kModulesNote + ")";
  const Case cases[] = {
      {"nothing asked", true, true, "dir", false, false, "无需清理"},
      {"both, module folder", true, true, "dir", true, true, "已清理: venv, runtime" + note},
      {"both, modules hold files only", true, true, "files", true, true, "已清理: venv, runtime"},
      {"venv asked but missing: no note", false, true, "dir", true, false, "无需清理"},
      {"runtime only", true, true, "dir", false, true, "已清理: runtime"},
  };
  // Each case starts from an emptied root, so leftovers of one case cannot change the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    if (c.venv) testing::write_text(root / "venv" / "bin" / "python", "");
    if (c.runtime) testing::write_text(root / "runtime" / "reports" / "r.json", "{}");
    // Two module folders are made, one of them nested; either is enough for the note.
    if (std::string(c.modules) == "dir") fs::create_directories(root / "modules" / "vector-memory" / "a");
    if (std::string(c.modules) == "dir") fs::create_directories(root / "modules" / "second");
    // A modules folder that holds only a file gives no note.
    if (std::string(c.modules) == "files") testing::write_text(root / "modules" / "README", "");
    // The listing is compared only when nothing was asked, to prove such a call leaves the tree
    // untouched.
    const auto before = testing::tree_listing(root);
    const auto answer = cleanup_old_environment(refuse, c.clean_venv, c.clean_runtime);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(fs::exists(root / "venv"), c.venv && !c.clean_venv);
    EXPECT_EQ(fs::exists(root / "runtime"), c.runtime && !c.clean_runtime);
    if (!c.clean_venv && !c.clean_runtime) {
      EXPECT_EQ(testing::tree_listing(root), before);
    }
    // The cleanup never removes the modules folder, whatever was cleaned.
    EXPECT_EQ(fs::exists(root / "modules"), std::string(c.modules) != "");
  }
}

TEST_F(CleanupTest, AVenvThatStaysStopsTheRunBeforeTheRuntime) {
  testing::write_text(root / "venv" / "lib" / "x.py", "");
  testing::write_text(root / "runtime" / "r", "");
  // Refusing a file inside venv makes both removal passes leave the folder, so the error names
  // venv itself.
  refuse_removal_of(root / "venv" / "lib" / "x.py");
  const auto answer = cleanup_old_environment(refuse, true, true);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "清理 venv 失败: 无法删除目录: " + (root / "venv").string());
  // The runtime survives because the cleanup stops at the venv failure.
  EXPECT_TRUE(fs::exists(root / "runtime" / "r"));
}

TEST_F(CleanupTest, TheSecondTryTakesWhatTheFirstLeft) {
  testing::write_text(root / "runtime" / "a" / "b", "");
  // Refused once, the first pass leaves the file and the second pass takes it.
  refuse_removal_of(root / "runtime" / "a" / "b", 1);
  EXPECT_EQ(cleanup_old_environment(refuse, false, true).value_or("?"), "已清理: runtime");
  EXPECT_FALSE(fs::exists(root / "runtime"));
}

TEST_F(CleanupTest, LinksInsideTheVenvLeadNowhere) {
  const fs::path outside = tmp / "outside";
  testing::write_text(outside / "keep", "k");
  fs::create_directories(root / "venv" / "lib");
  // Links point outside the root, to a folder and to a file, to show they are removed as links and
  // not followed.
  fs::create_directory_symlink(outside, root / "venv" / "lib" / "linked-dir");
  fs::create_symlink(outside / "keep", root / "venv" / "linked-file");
  EXPECT_EQ(cleanup_old_environment(refuse, true, false).value_or("?"), "已清理: venv");
  // symlink_status catches a leftover link even if it dangles.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "venv")));
  EXPECT_EQ(testing::tree_listing(outside), (std::map<std::string, std::string>{{"keep", "file k"}}));
}

// Where permission bits hold: a read-only tree of another user, removed by
// that user through the program's command.
TEST_F(CleanupTest, ReadOnlyFoldersAreMadeWritableAndRemoved) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Others may traverse the temporary folder, so the other user can reach the root below it.
  fs::permissions(tmp.path(), fs::perms(0711));
  testing::write_text(root / "venv" / "lib" / "site" / "mod.py", "");
  testing::write_text(root / "venv" / "pyvenv.cfg", "");
  fs::permissions(root / "venv" / "lib" / "site", fs::perms(0500));
  fs::permissions(root / "venv" / "lib", fs::perms(0500));
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // lchown changes each link itself, and the iterator excludes the root, which is changed on its
    // own below.
    ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
  // The plain removal fails for that user: the fallback is what removes it.
  const auto plain = testing::run_tool({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                        "/bin/rm", "-rf", (root / "venv" / "lib" / "site").string()});
  // The read-only folders stop an ordinary recursive delete by that user, which shows the fallback
  // is needed.
  ASSERT_NE(plain.exit_code, 0);
  // The program's invoke tool runs the cleanup under the same user, with the data root taken from
  // its environment.
  const auto run = testing::run_tool(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
       (testing::build_dir() / "tallowick-invoke").string(), "cleanup_old_environment",
       R"({"cleanVenv":true,"cleanRuntime":true})"},
      {{"TALLOWICK_ROOT", root.string()}, {"HOME", tmp.path().string()}});
  // Only venv appears because no runtime folder exists.
  EXPECT_EQ(run.out, "{\"ok\":true,\"value\":\"已清理: venv\"}\n") << run.err;
  EXPECT_FALSE(fs::exists(root / "venv"));
}

TEST_F(CleanupTest, ForceRemoveOfNothingIsSuccess) {
  // Both a missing path and a dangling link count as nothing there.
  EXPECT_TRUE(force_remove_dir(root / "missing", refuse));
  fs::create_directories(root);
  fs::create_symlink(root / "nowhere", root / "dangling");
  EXPECT_TRUE(force_remove_dir(root / "dangling", refuse));
}

// A pip install or a venv being made beside a removal of the environment
// would leave a half-made venv behind a removal that said it was done: while
// one goes on nothing is removed, and while a removal goes on none begins.
TEST_F(CleanupTest, RemovalsAndWorkInThePythonEnvironmentExcludeEachOther) {
  // A factory reset stops every server, so the test runs only where it has its own PID namespace.
  if (!testing::run_in_own_pid_namespace()) return;  // a reset let through sweeps every server
  testing::write_text(root / "venv" / "bin" / "python", "");
  testing::write_text(root / "state.json", "{}");
  const std::string refused = "Python 环境正在安装或更新，请等待完成后再清理或重置";
  {
    auto work = begin_environment_work();
    ASSERT_TRUE(work) << work.error();
    const auto before = testing::tree_listing(root);
    EXPECT_EQ(cleanup_old_environment(refuse, true, true).error(), refused);
    EXPECT_EQ(factory_reset(refuse).error(), refused);
    EXPECT_EQ(testing::tree_listing(root), before);
  }

  // The refusal check is asked in the middle of the removal.
  std::vector<std::string> work_during_removal;
  // The refusal check runs during the removal, so beginning work from inside it shows what happens
  // while the removal is under way.
  refuse = [&](const fs::path&) {
    auto work = begin_environment_work();
    work_during_removal.push_back(work ? "began" : work.error());
    return false;
  };
  const auto answer = cleanup_old_environment(refuse, true, false);
  EXPECT_EQ(answer.value_or("?"), "已清理: venv");
  // Guards against a vacuous pass if the callback was never invoked.
  ASSERT_FALSE(work_during_removal.empty());
  for (const auto& w : work_during_removal)
    EXPECT_EQ(w, "数据目录正在清理，请等待清理完成后再安装或更新 Python 环境");
  // Once the removal guard is released, work can begin again.
  EXPECT_TRUE(begin_environment_work()) << "the removal's end lets work begin again";
}

using FactoryResetTest = CleanupTest;

TEST_F(FactoryResetTest, StopsTheServerAndRemovesOnlyTheProgramsNames) {
  if (!testing::run_in_own_pid_namespace()) return;
  for (const char* folder : {"venv", "runtime", "logs", "modules", "bin", "data"}) {
    testing::write_text(root / folder / "x", "");
  }
  for (const char* file : {"state.json", "cli.json", "root_config.json", "foreign.txt"}) {
    testing::write_text(root / file, "{}");
  }
  // run is created as an empty folder, to show that empty folders are also removed.
  fs::create_directories(root / "run");
  platform::Child& server = start_standin("w1", workspace_on_free_port("w1"));
  ASSERT_TRUE(write_pid_file("w1", server.pid()));

  const auto answer = factory_reset(refuse);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer,
            "已清理: workspaces, venv, runtime, run, logs, modules, bin, data, state.json, cli.json (已停止 1 个进程)");
  EXPECT_TRUE(server.wait());
  EXPECT_FALSE(is_process_alive(server.pid()));
  // Files the program does not create remain in the root.
  EXPECT_EQ(testing::folder_names(root), (std::vector<std::string>{"foreign.txt", "root_config.json"}));

  // A second reset finds nothing and reports the initial state.
  EXPECT_EQ(factory_reset(refuse).value_or("?"), "无需清理（已是初始状态）");
}

TEST_F(FactoryResetTest, AFailureIsReportedWithWhatWasRemovedAndTheRestGoesOn) {
  if (!testing::run_in_own_pid_namespace()) return;
  for (const char* folder : {"venv", "logs", "data"}) testing::write_text(root / folder / "x", "");
  testing::write_text(root / "state.json", "{}");
  // Only the logs folder itself is refused; the other names are still tried.
  refuse_removal_of(root / "logs");
  const auto answer = factory_reset(refuse);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "部分重置失败: logs: 无法删除目录: " + (root / "logs").string() +
                                " (已清理: venv, data, state.json)");
  // Only the refused folder remains.
  EXPECT_EQ(testing::folder_names(root), (std::vector<std::string>{"logs"}));
}

// Another file system mounted inside the data root (here bind mounts of
// folders and of a read-only file elsewhere, in the test's own mount
// namespace), also one mounted in place of a folder of the reset's own, is
// neither entered, changed nor removed: the reset names it and removes the
// rest.
TEST_F(FactoryResetTest, AMountInsideTheRootIsNotCrossed) {
  if (!testing::run_in_own_pid_namespace()) return;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  testing::write_text(tmp / "elsewhere" / "keep.txt", "keep");
  testing::write_text(tmp / "read-only.txt", "kept as it is");
  testing::write_text(tmp / "other-workspaces" / "w" / "notes.md", "precious");
  fs::create_directories(root / "workspaces");
  fs::permissions(tmp / "read-only.txt", fs::perms(0444));
  testing::write_text(root / "data" / "x", "");
  testing::write_text(root / "venv" / "y", "");
  testing::write_text(root / "logs" / "bound.log", "");
  fs::create_directories(root / "data" / "m");
  // Bind mounts place another folder inside data, a read-only file over a log, and a folder over
  // workspaces itself.
  for (const auto& [from, onto] : {std::pair{tmp / "elsewhere", root / "data" / "m"},
                                   std::pair{tmp / "read-only.txt", root / "logs" / "bound.log"},
                                   std::pair{tmp / "other-workspaces", root / "workspaces"}}) {
    const auto mounted = testing::run_tool({"mount", "--bind", from.string(), onto.string()});
    ASSERT_EQ(mounted.exit_code, 0) << mounted.err;
  }

  const auto answer = factory_reset(refuse);
  ASSERT_FALSE(answer);
  // Failures follow the folder order. For data and logs the error names the mount point inside,
  // while workspaces fails because it is itself mounted.
  EXPECT_EQ(answer.error(), "部分重置失败: workspaces: 无法删除目录: " + (root / "workspaces").string() +
                                "; logs: 无法删除目录: " + (root / "logs" / "bound.log").string() +
                                "; data: 无法删除目录: " + (root / "data" / "m").string() + " (已清理: venv)");
  EXPECT_EQ(testing::read_text(tmp / "elsewhere" / "keep.txt"), "keep");
  EXPECT_EQ(testing::file_mode(tmp / "read-only.txt"), 0444u);
  // The mounted sources keep their contents and the read-only file keeps its mode.
  EXPECT_EQ(testing::tree_listing(tmp / "other-workspaces"),
            (std::map<std::string, std::string>{{"w", "dir"}, {"w/notes.md", "file precious"}}));
  EXPECT_EQ(testing::tree_listing(root / "data"),
            (std::map<std::string, std::string>{{"m", "dir"}, {"m/keep.txt", "file keep"}}));
  EXPECT_EQ(testing::tree_listing(root / "logs"),
            (std::map<std::string, std::string>{{"bound.log", "file kept as it is"}}));
  // Unmounting restores the temporary tree for the fixture's cleanup; failures are ignored.
  for (const char* mount : {"data/m", "logs/bound.log", "workspaces"}) {
    (void)testing::run_tool({"umount", (root / mount).string()});
  }
}

}  // namespace
}  // namespace tallowick
