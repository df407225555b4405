#include "root/root_migration.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <set>

#include "core/panic.h"
#include "platform/folder_lock.h"
#include "platform/process.h"
#include "testing/desktop.h"
#include "testing/fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::OtherProcess;
using testing::ScopedEnv;
using testing::TempDir;
using testing::tree_listing;
using testing::write_text;

constexpr std::size_t kMiB = 1048576;

const std::string kNullConfig = "{\n  \"custom_root\": null\n}";
std::string config_naming(const fs::path& root) { return "{\n  \"custom_root\": \"" + root.string() + "\"\n}"; }

// The folder `base/ddd…/ddd…` whose path is exactly `length` bytes long.
fs::path folder_of_length(const fs::path& base, std::size_t length) {
  fs::path p = base;
  while (p.native().size() + 1 < length) p /= std::string(std::min<std::size_t>(200, length - p.native().size() - 1), 'd');
  fs::create_directories(p);
  return p;
}

// The listing of a tree, limited to the entries below the moved items.
std::map<std::string, std::string> moved_part(const std::map<std::string, std::string>& tree) {
  static const std::set<std::string> moved = {"workspaces", "venv", "runtime",    "run",     "logs",
                                              "modules",    "bin",  "state.json", "cli.json"};
  std::map<std::string, std::string> out;
  for (const auto& [name, what] : tree)
    if (moved.count(name.substr(0, name.find('/')))) out[name] = what;
  return out;
}

// Its report on a hold taken.
std::string report(const Result<EnvironmentHold>& hold) { return hold ? "held" : hold.error(); }

class RootMigrationTest : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv root_env{"TALLOWICK_ROOT", std::nullopt};
  fs::path default_root = home / ".tallowick";
  LiveServerProbe no_server = [] { return std::optional<std::string>(); };

  // set_custom_root_dir with what it wrote to standard error.
  Result<RootDirInfo> set_root(std::optional<std::string> path, bool migrate, std::string* err = nullptr,
                               const LiveServerProbe& probe = {}) {
    ::testing::internal::CaptureStderr();
    auto r = set_custom_root_dir(std::move(path), migrate, probe ? probe : no_server);
    const std::string captured = ::testing::internal::GetCapturedStderr();
    if (err) *err = captured;
    return r;
  }

  std::string info_text(const Result<RootDirInfo>& r) { return r ? to_json_text(to_json_value(*r)) : "error: " + r.error(); }

  // A move to `target` (its check and the move itself) and a reset or
  // clean-up are refused with these texts; nothing is made at `target`, and
  // `kept` stays.
  void expect_move_and_reset_refused(const std::string& target, const std::string& move_refused,
                                     const std::string& reset_refused, const fs::path& kept) {
    auto checked = preflight_migrate_root(target, no_server);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_FALSE(checked->can_migrate);
    EXPECT_EQ(checked->reason, move_refused);
    EXPECT_EQ(info_text(set_root(target, true)), "error: " + move_refused);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(report(begin_environment_removal()), reset_refused);
    EXPECT_TRUE(fs::exists(kept));
  }

  // A reset or clean-up, and a move to `target`, may begin.
  void expect_move_and_reset_allowed(const std::string& target) {
    EXPECT_EQ(report(begin_environment_removal()), "held");
    auto checked = preflight_migrate_root(target, no_server);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_TRUE(checked->can_migrate) << checked->reason;
  }
  std::string info_json(const fs::path& current, const std::optional<fs::path>& custom) {
    RootDirInfo info{default_root.string(), current.string(),
                     custom ? std::optional<std::string>(custom->string()) : std::nullopt};
    return to_json_text(to_json_value(info));
  }
};

TEST_F(RootMigrationTest, PreflightAnswers) {
  const fs::path root = home / "root";
  ScopedEnv env("TALLOWICK_ROOT", root.string());
  write_text(root / "workspaces" / "w1" / "blob", std::string(kMiB + kMiB / 2, 'w'));
  write_text(root / "logs" / "a.log", std::string(kMiB / 2, 'l'));
  write_text(root / "venv", "a file where the folder belongs");
  fs::create_directories(root / "state.json");  // a folder where the file belongs
  write_text(root / "cli.json", std::string(kMiB, 'c'));
  write_text(root / "other" / "x", "never measured");
  fs::create_directories(home / "target" / "logs");
  fs::create_symlink(root, home / "alias");
  write_text(home / "a-file", "where the new root would be");

  const std::string same_tail = R"(,"targetFreeMb":0.0,"entries":[],"canMigrate":false,"reason":"目标路径与当前路径相同"})";
  auto same = [&](const std::string& sent) {
    return R"({"sourcePath":")" + root.string() + R"(","sourceSizeMb":0.0,"targetPath":")" + sent + "\"" + same_tail;
  };
  auto measured = [&](const std::string& target, bool logs_there, const std::string& tail) {
    return R"({"sourcePath":")" + root.string() + R"(","sourceSizeMb":3.0,"targetPath":")" + target +
           R"(","targetFreeMb":FREE,"entries":[{"name":"workspaces","sizeMb":1.5,"existsAtTarget":false,"isDir":true},)"
           R"({"name":"logs","sizeMb":0.5,"existsAtTarget":)" +
           (logs_there ? "true" : "false") +
           R"(,"isDir":true},{"name":"cli.json","sizeMb":1.0,"existsAtTarget":false,"isDir":false}],)" + tail + "}";
  };
  const std::string inside = R"("canMigrate":false,"reason":"目标路径位于当前数据目录或待迁移的目录之内，请选择其他位置")";
  const std::pair<std::string, std::string> cases[] = {
      {"data", "error: 请使用绝对路径"},
      {"  ./data ", "error: 请使用绝对路径"},
      {(home / "target").string() + std::string(1, '\0') + "x",
       "error: invalid args `targetPath` for command `preflight_migrate_root`: a path cannot hold a NUL character"},
      {" " + root.string() + "/\t", same(root.string() + "/")},
      {root.string() + "/./", same(root.string() + "/./")},
      {root.string() + "//", same(root.string() + "//")},
      {(home / "alias").string(), same((home / "alias").string())},  // the same folder through a link
      {(root / "workspaces" / "new").string(), measured((root / "workspaces" / "new").string(), false, inside)},
      {(root / "other").string(), measured((root / "other").string(), false, inside)},
      {(home / "target").string(),
       measured((home / "target").string(), true, R"("canMigrate":true,"reason":"目标路径已存在部分数据，已有数据将被跳过")")},
      // the move would refuse it
      {(home / "a-file").string(),
       measured((home / "a-file").string(), false, R"("canMigrate":false,"reason":"指定的路径已存在但不是目录")")},
      {(home / "fresh" / "deeper").string(),
       measured((home / "fresh" / "deeper").string(), false, R"("canMigrate":true,"reason":"可以迁移")")},
      // /proc has no room at all: the shortage is reported with both figures
      {"/proc/tallowick-none/x",
       measured("/proc/tallowick-none/x", false, R"("canMigrate":false,"reason":"目标磁盘空间不足（需要 3 MB，可用 0 MB）")")},
  };
  for (const auto& [sent, want] : cases) {
    auto r = preflight_migrate_root(sent, no_server);
    if (!r) {
      EXPECT_EQ("error: " + r.error(), want) << sent;
      continue;
    }
    std::string got = to_json_text(to_json_value(*r));
    if (want.find("FREE") != std::string::npos) {
      // The free space is the machine's: none on /proc, some in the home folder.
      EXPECT_EQ(r->target_free_mb > 0, !sent.starts_with("/proc")) << sent;
      Json j = to_json_value(*r);
      const std::string free = to_json_text(j["targetFreeMb"]);
      got.replace(got.find("\"targetFreeMb\":" + free), free.size() + 15, "\"targetFreeMb\":FREE");
    }
    EXPECT_EQ(got, want) << sent;
  }
}

TEST_F(RootMigrationTest, PreflightOfAnEmptyRootStillMeasuresTheTarget) {
  ScopedEnv env("TALLOWICK_ROOT", (home / "empty-root").string());
  write_text(home / "empty-root" / "notes.txt", "not a moved item");
  auto r = preflight_migrate_root((home / "elsewhere").string(), no_server);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->entries.empty());
  EXPECT_EQ(r->source_size_mb, 0.0);
  EXPECT_GT(r->target_free_mb, 0.0);
  EXPECT_FALSE(r->can_migrate);
  EXPECT_EQ(r->reason, "当前数据目录为空，无需迁移");
}

// The check never offers a move that the move then refuses: while a server
// runs it gives the move's own reason.
TEST_F(RootMigrationTest, PreflightWhileAServerRunsGivesTheMovesRefusal) {
  write_text(default_root / "workspaces" / "w1" / ".env", "API_PORT=1\n");
  const LiveServerProbe busy = [] { return std::optional<std::string>("w1 (PID=4242)"); };
  const std::string target = (home / "new").string();
  auto idle = preflight_migrate_root(target, no_server);
  ASSERT_TRUE(idle) << idle.error();
  EXPECT_TRUE(idle->can_migrate) << idle->reason;

  auto checked = preflight_migrate_root(target, busy);
  ASSERT_TRUE(checked) << checked.error();
  auto moved = set_root(target, true, nullptr, busy);
  ASSERT_FALSE(moved);
  EXPECT_FALSE(checked->can_migrate);
  EXPECT_EQ(checked->reason, moved.error());
  EXPECT_EQ(checked->reason, "检测到后台服务正在运行（w1 (PID=4242)），请先停止服务后再迁移数据目录");
  EXPECT_EQ(checked->entries.size(), 1u) << "the rest of the check as without a server";
}

// A pip install or a venv being made writes in the venv that a move copies
// and then removes: while one goes on no move copies, and while a move
// copies none begins.
TEST_F(RootMigrationTest, AMoveAndWorkInThePythonEnvironmentExcludeEachOther) {
  write_text(default_root / "workspaces" / "w1" / ".env", "API_PORT=1\n");
  write_text(default_root / "venv" / "pyvenv.cfg", "home = /usr/bin\n");
  const std::string target = (home / "new").string();
  const std::string refused = "Python 环境正在安装或更新，请等待完成后再迁移数据目录";
  {
    auto work = begin_environment_work();
    ASSERT_TRUE(work) << work.error();
    auto checked = preflight_migrate_root(target, no_server);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_FALSE(checked->can_migrate);
    EXPECT_EQ(checked->reason, refused);
    auto moved = set_root(target, true);
    EXPECT_EQ(info_text(moved), "error: " + refused);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::exists(default_root / "venv" / "pyvenv.cfg"));
  }

  // The probe for a running server is asked in the middle of the move.
  std::optional<std::string> work_during_move;
  const LiveServerProbe begin_work = [&] {
    auto work = begin_environment_work();
    work_during_move = work ? "began" : work.error();
    return std::optional<std::string>();
  };
  auto moved = set_root(target, true, nullptr, begin_work);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(work_during_move, "数据目录正在迁移，请等待迁移完成后再安装或更新 Python 环境");
  EXPECT_TRUE(fs::exists(home / "new" / "venv" / "pyvenv.cfg"));
  EXPECT_TRUE(begin_environment_work()) << "the move's end lets work begin again";
}

// The other process holds a reset of the root.
OtherProcess::Hold holding_a_reset() {
  return [](const auto& held) {
    auto hold = begin_environment_removal();
    held(report(hold));
  };
}

// The other process holds a move of the root to `target`, in its middle,
// where it asks for a running server.
OtherProcess::Hold holding_a_move(const fs::path& target) {
  return [target](const auto& held) {
    (void)set_custom_root_dir(target.string(), true, [&] {
      held("held");
      return std::optional<std::string>();
    });
  };
}

// A server start or work in the Python environment under way in another
// process of the program on the same root holds off a move of that root and
// its clean-up or reset, as one of this process does; once that process has
// ended, they go ahead.
TEST_F(RootMigrationTest, WorkInAnotherProcessOnTheRootHoldsOffAMoveAndAReset) {
  write_text(default_root / "workspaces" / "w1" / ".env", "API_PORT=1\n");
  write_text(default_root / "venv" / "pyvenv.cfg", "home = /usr/bin\n");
  const std::string target = (home / "new").string();
  struct Case {
    std::string name;
    std::function<Result<EnvironmentHold>()> begin;
    std::string move_refused;
    std::string reset_refused;
  };
  const std::vector<Case> cases = {
      {"a server start", begin_server_start, "后台服务正在启动，请等待启动完成后再迁移数据目录",
       "后台服务正在启动，请等待启动完成后再清理或重置"},
      {"environment work", begin_environment_work, "Python 环境正在安装或更新，请等待完成后再迁移数据目录",
       "Python 环境正在安装或更新，请等待完成后再清理或重置"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OtherProcess other([&](const auto& held) {
      auto hold = c.begin();
      held(report(hold));
    });
    ASSERT_EQ(other.said(), "held");
    expect_move_and_reset_refused(target, c.move_refused, c.reset_refused, default_root / "venv" / "pyvenv.cfg");

    other.end();
    expect_move_and_reset_allowed(target);
  }
}

// A venv or pip that a program killed outright (kill -9, a crash) left
// running holds the root's environment with the lock it shares with it,
// while the program's mark of its work went with the program: a move or a
// reset of the root then copied or removed the environment that it still
// wrote. They wait for it to end, as for work of a program that runs.
TEST_F(RootMigrationTest, WorkLeftRunningByAKilledProcessHoldsOffAMoveAndAReset) {
  write_text(default_root / "workspaces" / "w1" / ".env", "API_PORT=1\n");
  write_text(default_root / "venv" / "pyvenv.cfg", "home = /usr/bin\n");
  const std::string target = (home / "new").string();
  OtherProcess other([&](const auto& held) {
    auto work = begin_environment_work();
    auto lock = platform::lock_folder_for_work(default_root / "venv");
    if (!work || !lock) return held("no hold");
    auto child = platform::spawn({.program = "/bin/sleep", .args = {"600"}, .inherited_lock = &lock->handle()});
    held(child ? std::to_string(child->pid()) : child.error());
  });
  const pid_t left = static_cast<pid_t>(std::atol(other.said().c_str()));
  ASSERT_GT(left, 0) << other.said();
  other.kill();
  expect_move_and_reset_refused(target, "Python 环境正在安装或更新，请等待完成后再迁移数据目录",
                                "Python 环境正在安装或更新，请等待完成后再清理或重置",
                                default_root / "venv" / "pyvenv.cfg");

  ASSERT_EQ(::kill(left, SIGKILL), 0);
  EXPECT_TRUE(testing::eventually([&] {
    auto free = platform::try_lock_folder(default_root / "venv");
    return free && *free;
  }));
  expect_move_and_reset_allowed(target);
}

// A move of the root or its clean-up or reset under way in another process
// of the program holds off a server start and work in the Python environment
// on that root; once it has ended they go ahead, on the root then in use.
TEST_F(RootMigrationTest, AMoveOrAResetInAnotherProcessHoldsOffWorkOnTheRoot) {
  write_text(default_root / "workspaces" / "w1" / ".env", "API_PORT=1\n");
  const fs::path target = home / "new";
  struct Case {
    std::string name;
    OtherProcess::Hold hold;
    std::string start_refused;
    std::string work_refused;
    fs::path root_after;
  };
  const std::vector<Case> cases = {
      {"a move",
       holding_a_move(target),
       "数据目录正在迁移，请等待迁移完成后再启动服务", "数据目录正在迁移，请等待迁移完成后再安装或更新 Python 环境",
       target},
      {"a reset",
       holding_a_reset(),
       "数据目录正在清理，请等待清理完成后再启动服务", "数据目录正在清理，请等待清理完成后再安装或更新 Python 环境",
       target},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OtherProcess other(c.hold);
    ASSERT_EQ(other.said(), "held");
    EXPECT_EQ(report(begin_server_start()), c.start_refused);
    EXPECT_EQ(report(begin_environment_work()), c.work_refused);

    other.end();
    EXPECT_EQ(resolve_root_dir(), c.root_after);
    EXPECT_EQ(report(begin_server_start()), "held");
    EXPECT_EQ(report(begin_environment_work()), "held");
  }
}

// A reset or a move of the root under way in another process of the program
// (a copy started through su or sudo) holds off a move and a reset of that
// root here: a reset beside a move removed what the move was copying, and
// the move still put its new root in use, with the workspaces the reset had
// said were gone or without the state file that lists them; two moves each
// removed what the other was copying. Once the other has ended, they go
// ahead on the root then in use.
TEST_F(RootMigrationTest, AMoveAndAResetInTwoProcessesOnTheRootHoldEachOtherOff) {
  write_text(default_root / "workspaces" / "w1" / ".env", "API_PORT=1\n");
  write_text(default_root / "state.json", "{}");
  const fs::path target = home / "new";
  const std::string elsewhere = (home / "elsewhere").string();
  struct Case {
    std::string name;
    OtherProcess::Hold hold;
    std::string move_refused;
    std::string reset_refused;
    fs::path root_after;
  };
  const std::vector<Case> cases = {
      {"a reset",
       holding_a_reset(),
       "数据目录正在清理，请等待清理完成后再迁移数据目录", "数据目录正在清理，请等待清理完成后再清理或重置",
       default_root},
      {"a move",
       holding_a_move(target),
       "数据目录正在迁移，请等待迁移完成后再迁移数据目录", "数据目录正在迁移，请等待迁移完成后再清理或重置", target},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OtherProcess other(c.hold);
    ASSERT_EQ(other.said(), "held");
    expect_move_and_reset_refused(elsewhere, c.move_refused, c.reset_refused,
                                  default_root / "workspaces" / "w1" / ".env");

    other.end();
    EXPECT_EQ(resolve_root_dir(), c.root_after);
    EXPECT_TRUE(fs::exists(c.root_after / "workspaces" / "w1" / ".env"));
    expect_move_and_reset_allowed(elsewhere);
  }
}

TEST(MigrationDecision, SpaceBoundariesAndRounding) {
  const std::vector<MigrateEntry> fresh = {{"workspaces", 0, false, true}};
  const std::vector<MigrateEntry> partly_there = {{"workspaces", 0, false, true}, {"logs", 0, true, true}};
  struct Case {
    const std::vector<MigrateEntry>* entries;
    double source_mb, free_mb;
    bool can;
    std::string reason;
  };
  const std::vector<MigrateEntry> none;
  const Case cases[] = {
      {&none, 0, 1e9, false, "当前数据目录为空，无需迁移"},
      {&fresh, 1000, 1150, false, "目标磁盘空间不足（需要 1100 MB，可用 1150 MB）"},
      {&fresh, 1000, 1200, false, "目标磁盘空间不足（需要 1100 MB，可用 1200 MB）"},  // must be greater
      {&fresh, 1000, 1200.001, true, "可以迁移"},
      {&fresh, 1000, 1201, true, "可以迁移"},
      {&partly_there, 1000, 1201, true, "目标路径已存在部分数据，已有数据将被跳过"},
      {&fresh, 0, 100, false, "目标磁盘空间不足（需要 0 MB，可用 100 MB）"},  // the 100 MB reserve
      {&fresh, 0, 100.5, true, "可以迁移"},
      // half-way values go to the even neighbour: 5.5 -> 6, 2.5 -> 2, 3.5 -> 4
      {&fresh, 5, 2.5, false, "目标磁盘空间不足（需要 6 MB，可用 2 MB）"},
      {&fresh, 5, 3.5, false, "目标磁盘空间不足（需要 6 MB，可用 4 MB）"},
      {&fresh, 3, 0.49, false, "目标磁盘空间不足（需要 3 MB，可用 0 MB）"},
  };
  for (const auto& c : cases) {
    const MigrateDecision d = decide_migration(*c.entries, c.source_mb, c.free_mb);
    EXPECT_EQ(d.can_migrate, c.can) << c.source_mb << " / " << c.free_mb;
    EXPECT_EQ(d.reason, c.reason) << c.source_mb << " / " << c.free_mb;
  }
}

TEST_F(RootMigrationTest, ClearingTheCustomRoot) {
  write_text(default_root / "root_config.json", R"({"custom_root":")" + (home / "custom").string() + R"("})");
  write_text(default_root / "custom_root.txt", (home / "custom").string());
  write_text(home / "custom" / "state.json", "{}");
  for (const std::optional<std::string>& path : {std::optional<std::string>("   "), std::optional<std::string>(),
                                                 std::optional<std::string>("")}) {
    auto r = set_root(path, false);
    EXPECT_EQ(info_text(r), info_json(default_root, std::nullopt));
    EXPECT_EQ(testing::read_text(default_root / "root_config.json"), kNullConfig);
    EXPECT_FALSE(fs::exists(default_root / "custom_root.txt"));
  }
  EXPECT_TRUE(fs::exists(home / "custom" / "state.json")) << "nothing moves without migrate";
}

// A link planted under the probe's name is never written through.
TEST_F(RootMigrationTest, TheWriteProbeNeverFollowsALink) {
  const fs::path chosen = home / "disk" / "data";
  fs::create_directories(chosen);
  write_text(home / "precious", "keep");
  fs::create_symlink(home / "precious", chosen / ".tallowick_write_test");
  std::string err;
  auto r = set_root(chosen.string(), false, &err);
  EXPECT_EQ(info_text(r), info_json(chosen, chosen));
  EXPECT_EQ(testing::read_text(home / "precious"), "keep");
  EXPECT_TRUE(fs::is_empty(chosen));
}

TEST_F(RootMigrationTest, RecordingANewRootWithoutMoving) {
  write_text(default_root / "state.json", "{}");
  const fs::path chosen = home / "disk" / "data";
  std::string err;
  auto r = set_root("  " + chosen.string() + "\n", false, &err);
  EXPECT_EQ(info_text(r), info_json(chosen, chosen));
  EXPECT_EQ(err, "");
  EXPECT_TRUE(fs::is_directory(chosen));
  EXPECT_TRUE(fs::is_empty(chosen)) << "the write probe is gone again";
  EXPECT_EQ(testing::read_text(default_root / "root_config.json"), config_naming(chosen));
  EXPECT_EQ(testing::read_text(default_root / "custom_root.txt"), chosen.string());
  EXPECT_EQ(testing::folder_names(default_root),
            (std::vector<std::string>{"custom_root.txt", "root_config.json", "state.json"}))
      << "no temporary file left, the old data where it was";
}

TEST_F(RootMigrationTest, RefusedRequestsChangeNothing) {
  write_text(default_root / "workspaces" / "w1" / ".env", "API_PORT=1\n");
  write_text(default_root / "state.json", "{}");
  write_text(home / "a-file", "x");
  fs::create_directories(home / "venvs" / "v1");
  fs::create_symlink(home / "venvs" / "v1", default_root / "venv");
  const auto before = tree_listing(home.path());

  const LiveServerProbe busy = [] { return std::optional<std::string>("w1 (PID=4242)"); };
  const std::string inside = "目标路径位于当前数据目录或待迁移的目录之内，请选择其他位置";
  struct Case {
    std::string path;
    bool migrate;
    LiveServerProbe probe;
    std::string error;
  };
  const Case cases[] = {
      {"relative/data", true, {}, "请使用绝对路径（如 D:\\MyData\\.tallowick 或 /data/tallowick）"},
      {(home / "a-file").string(), false, {}, "指定的路径已存在但不是目录"},
      {(home / "a-file" / "sub").string(), true, {}, "无法创建目标目录: Not a directory (os error 20)"},
      {(default_root / "workspaces" / "moved").string(), true, {}, inside},
      {(default_root / "newroot").string(), true, {}, inside},
      {(home / "venvs" / "v1" / "x").string(), true, {}, inside},  // inside a moved folder that a link places elsewhere
      {(home / "new").string(), true, busy,
       "检测到后台服务正在运行（w1 (PID=4242)），请先停止服务后再迁移数据目录"},
  };
  for (const auto& c : cases) {
    auto r = set_root(c.path, c.migrate, nullptr, c.probe);
    EXPECT_EQ(info_text(r), "error: " + c.error) << c.path;
    EXPECT_EQ(tree_listing(home.path()), before) << c.path << ": nothing created, copied or recorded";
  }

  // Nor does the root in use change without a move: the server would run on
  // unseen, on the port the new root's server needs.
  auto r = set_root((home / "new").string(), false, nullptr, busy);
  EXPECT_EQ(info_text(r), "error: 检测到后台服务正在运行（w1 (PID=4242)），请先停止服务后再更换数据目录");
  EXPECT_EQ(tree_listing(home.path()), before);
  // Naming the root in use again changes nothing, and is no obstacle.
  r = set_root(default_root.string(), false, nullptr, busy);
  EXPECT_EQ(info_text(r), info_json(default_root, default_root));
  // Nor while a server start goes on, before its pid file names the server:
  // the server would be spawned on the root left behind.
  {
    const auto recorded = tree_listing(home.path());
    auto starting = begin_server_start();
    ASSERT_TRUE(starting) << starting.error();
    r = set_root((home / "new").string(), false);
    EXPECT_EQ(info_text(r), "error: 后台服务正在启动，请等待启动完成后再更换数据目录");
    EXPECT_EQ(tree_listing(home.path()), recorded);
  }
  r = set_root((home / "new").string(), false);
  EXPECT_EQ(info_text(r), info_json(home / "new", home / "new")) << "the start's end lets the change go on";
}

TEST_F(RootMigrationTest, APanicWhileHoldingTheLockBreaksItForGood) {
  // In a child process, so that the broken lock does not outlive the test.
  EXPECT_EXIT(
      {
        run_guarded("test", [] {
          auto guard = ROOT_MIGRATION_LOCK.lock();
          if (guard) panic("boom");
        });
        auto r = set_custom_root_dir(std::nullopt, false, [] { return std::optional<std::string>(); });
        const bool broken = !r && r.error() == "lock failed: poisoned lock: another task failed inside";
        std::_Exit(broken && !fs::exists(default_root / "root_config.json") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A root as the program leaves it: a real virtual environment, a workspace,
// logs, a run folder and the two files.
void make_root(const fs::path& root) {
  const auto venv = testing::run_tool({"/usr/bin/python3", "-m", "venv", "--without-pip", (root / "venv").string()});
  ASSERT_EQ(venv.exit_code, 0) << venv.err;
  write_text(root / "workspaces" / "w1" / ".env", "API_PORT=1\n");
  write_text(root / "workspaces" / "w1" / "data" / "notes.md", "notes");
  write_text(root / "logs" / "autostart.log", "[1] started\n");
  write_text(root / "run" / "tallowick-w1.pid", R"({"pid":1,"started_by":"local","started_at":1})");
  write_text(root / "state.json", R"({"configVersion":1})");
  write_text(root / "cli.json", R"({"commands":[]})");
  write_text(root / "notes-of-the-user.txt", "not a moved item");
}

// The prefix that the environment's Python reports when run from `venv`.
std::string venv_prefix(const fs::path& venv) {
  const auto run = testing::run_tool({(venv / "bin" / "python").string(), "-c", "import sys; print(sys.prefix)"});
  return run.exit_code == 0 ? run.out : "failed: " + run.err;
}

TEST_F(RootMigrationTest, MovingARootAndBack) {
  make_root(default_root);
  auto expected = moved_part(tree_listing(default_root));

  const fs::path custom = home / "disk" / "tallowick";
  std::string err;
  auto r = set_root(custom.string(), true, &err);
  ASSERT_EQ(info_text(r), info_json(custom, custom));
  EXPECT_EQ(err, "");
  EXPECT_EQ(moved_part(tree_listing(custom)), expected);
  EXPECT_EQ(testing::folder_names(default_root),
            (std::vector<std::string>{"custom_root.txt", "notes-of-the-user.txt", "root_config.json"}));
  EXPECT_EQ(testing::read_text(default_root / "root_config.json"), config_naming(custom));
  EXPECT_EQ(testing::read_text(default_root / "custom_root.txt"), custom.string());
  EXPECT_EQ(venv_prefix(custom / "venv"), (custom / "venv").string() + "\n");

  // Back to the default root, where a workspaces folder already waits: it is
  // kept as it is, and the custom root keeps the one that did not move.
  write_text(default_root / "workspaces" / "kept.txt", "already here");
  r = set_root(std::nullopt, true, &err);
  ASSERT_EQ(info_text(r), info_json(default_root, std::nullopt));
  EXPECT_EQ(err, "");
  EXPECT_EQ(testing::read_text(default_root / "root_config.json"), kNullConfig);
  EXPECT_FALSE(fs::exists(default_root / "custom_root.txt"));
  EXPECT_EQ(testing::folder_names(default_root / "workspaces"), std::vector<std::string>{"kept.txt"});
  EXPECT_EQ(testing::folder_names(custom), std::vector<std::string>{"workspaces"});
  auto back = moved_part(tree_listing(default_root));
  const auto is_workspaces = [](const auto& entry) { return entry.first.starts_with("workspaces"); };
  std::erase_if(back, is_workspaces);
  std::erase_if(expected, is_workspaces);
  EXPECT_EQ(back, expected);
  EXPECT_EQ(venv_prefix(default_root / "venv"), (default_root / "venv").string() + "\n");
}

// A FAT stick refuses every change of permission bits (here a filter of the
// calling thread refuses them): the data moves all the same, with the bits
// the stick gives, and the old root is emptied.
TEST_F(RootMigrationTest, MovingOntoAFileSystemThatKeepsNoPermissionBits) {
  write_text(default_root / "workspaces" / "w1" / ".env", "API_PORT=1\n");
  fs::permissions(default_root / "workspaces" / "w1" / ".env", fs::perms(0600));
  testing::write_executable(default_root / "workspaces" / "w1" / "skills" / "run.sh", "#!/bin/sh\n");
  write_text(default_root / "state.json", R"({"configVersion":1})");
  const auto expected = moved_part(tree_listing(default_root));
  const fs::path stick = home / "stick" / "tallowick";
  std::string err;
  Result<RootDirInfo> r = fail(std::string("not run"));
  testing::run_where_modes_are_not_kept([&] { r = set_root(stick.string(), true, &err); });
  ASSERT_EQ(info_text(r), info_json(stick, stick));
  EXPECT_EQ(err, "");
  EXPECT_EQ(moved_part(tree_listing(stick)), expected);
  EXPECT_EQ(moved_part(tree_listing(default_root)), (std::map<std::string, std::string>{}));
}

TEST_F(RootMigrationTest, TheRootOfTallowickRootIsCopiedButKept) {
  const fs::path pinned = home / "pinned";
  ScopedEnv env("TALLOWICK_ROOT", pinned.string());
  write_text(pinned / "state.json", "{}");
  write_text(pinned / "workspaces" / "w1" / ".env", "API_PORT=1\n");
  write_text(pinned / "modules", "a file where the folder belongs");
  const auto before = tree_listing(pinned);
  const fs::path custom = home / "custom";
  auto r = set_root(custom.string(), true);
  EXPECT_EQ(info_text(r), info_json(pinned, custom)) << "the variable still decides";
  EXPECT_EQ(tree_listing(pinned), before);
  auto copied = before;
  copied.erase("modules");
  EXPECT_EQ(tree_listing(custom), copied);
  EXPECT_EQ(testing::read_text(default_root / "root_config.json"), config_naming(custom));
}

// Copies are made to fail by a longer root: paths that fit below the old
// root no longer fit below the new one (the tests run as root, so
// permissions cannot stop a copy). A FIFO is never copied.
TEST_F(RootMigrationTest, FailedCopies) {
  const fs::path custom = home / std::string(150, 'n') / std::string(150, 'm') / "t";
  const std::size_t longer = custom.native().size() - default_root.native().size();
  ASSERT_GT(longer, 250u);
  const std::string long_name(200, 'f');
  const std::string aborted = "关键目录 workspaces 复制失败，已中止迁移，配置未更改。错误: ";
  auto fifo = [](const fs::path& path) {
    fs::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  };

  const std::string not_copied = "entries that could not be copied: ";
  const std::string too_long = "File name too long (os error 36)";
  const std::string fifo_why = "a FIFO, socket or device is not copied";
  struct Case {
    std::string what;
    std::function<fs::path()> plant;  // makes the failure in the default root; answers the entry that fails
    std::string error_start;          // "" when the move succeeds
    std::string why;                  // why the entry was not copied, named with it
    std::string folder_left;          // the folder that stays in the old root when it succeeds
  };
  const Case cases[] = {
      {"a workspace folder that cannot be created",
       [&] { return folder_of_length(default_root / "workspaces" / "w1", 4095 - longer + 10); }, aborted + "create dir ",
       "", ""},
      {"a workspace file that cannot be written",
       [&] {
         const fs::path file = folder_of_length(default_root / "workspaces" / "w1", 3700) / long_name;
         write_text(file, "x");
         return file;
       },
       aborted + not_copied, too_long, ""},
      {"a FIFO among the workspaces",
       [&] {
         fifo(default_root / "workspaces" / "w1" / "data" / "pipe");
         return default_root / "workspaces" / "w1" / "data" / "pipe";
       },
       aborted + not_copied, fifo_why, ""},
      {"a log file that cannot be written",
       [&] {
         const fs::path file = folder_of_length(default_root / "logs", 3700) / long_name;
         write_text(file, "x");
         return file;
       },
       "", too_long, "logs"},
      {"a FIFO in the run folder",
       [&] {
         fifo(default_root / "run" / "pipe");
         return default_root / "run" / "pipe";
       },
       "", fifo_why, "run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(default_root);
    fs::remove_all(home / std::string(150, 'n'));
    write_text(default_root / "workspaces" / "w1" / ".env", "API_PORT=1\n");
    write_text(default_root / "venv" / "pyvenv.cfg", "home = /usr/bin\n");
    write_text(default_root / "state.json", "{}");
    const fs::path planted = c.plant();
    const auto before = tree_listing(default_root);
    // The message names the entry that did not arrive, and why.
    const std::string named = c.why.empty() ? "" : planted.string() + " (" + c.why + ")";

    std::string err;
    auto r = set_root(custom.string(), true, &err);
    if (!c.error_start.empty()) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
      if (!named.empty()) {
        EXPECT_EQ(r.error(), c.error_start + named);
      }
      EXPECT_TRUE(err.find("migrate dir workspaces: ") != std::string::npos) << err;
      EXPECT_EQ(tree_listing(default_root), before) << "the old root is whole";
      EXPECT_FALSE(fs::exists(default_root / "root_config.json")) << "nothing recorded";
      EXPECT_TRUE(fs::is_empty(custom)) << "the partial copy is gone, nothing after it was copied";
      continue;
    }
    ASSERT_EQ(info_text(r), info_json(custom, custom));
    EXPECT_NE(err.find("copy file "), std::string::npos) << err;
    EXPECT_NE(err.find("migrate dir " + c.folder_left + ": " + not_copied + named + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("migration completed with 1 non-critical errors\n"), std::string::npos) << err;
    std::vector<std::string> left = {"custom_root.txt", c.folder_left, "root_config.json"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(testing::folder_names(default_root), left);
    for (const auto& [name, what] : tree_listing(default_root / c.folder_left))
      EXPECT_EQ(before.at(c.folder_left + "/" + name), what) << "the incomplete folder stays whole";
    EXPECT_EQ(testing::folder_names(custom), (std::vector<std::string>{"state.json", "venv", "workspaces"}))
        << "no partial copy of " << c.folder_left;
    EXPECT_EQ(testing::read_text(custom / "workspaces" / "w1" / ".env"), "API_PORT=1\n");
  }
}

// set_custom_root_dir through tallowick-invoke, with files no larger than
// `max_file_bytes` in the child. With `killed` a larger write kills it in
// the middle of the copy (SIGXFSZ); otherwise the write fails as on a full
// disk (EFBIG).
testing::ToolRun move_root_with_file_limit(const fs::path& to, std::size_t max_file_bytes, bool killed) {
  const std::string payload = R"({"path":")" + to.string() + R"(","migrate":true})";
  return testing::run_tool({"/bin/sh", "-c",
                            std::string(killed ? "" : "trap '' XFSZ; ") +
                                "exec /usr/bin/prlimit --fsize=" + std::to_string(max_file_bytes) +
                                " --core=0 -- \"$0\" \"$@\"",
                            (testing::build_dir() / "tallowick-invoke").string(), "set_custom_root_dir", payload});
}

TEST_F(RootMigrationTest, AMoveKilledInTheMiddleIsRetriedWhole) {
  for (int i = 0; i < 20; ++i) write_text(default_root / "workspaces" / ("w" + std::to_string(i)) / ".env", "A=1\n");
  write_text(default_root / "workspaces" / "w7" / "data" / "large.db", std::string(256 * 1024, 'd'));
  write_text(default_root / "state.json", R"({"configVersion":1})");
  const auto before = moved_part(tree_listing(default_root));
  const fs::path custom = home / "custom";

  const auto killed = move_root_with_file_limit(custom, 64 * 1024, true);
  ASSERT_EQ(killed.exit_code, -1) << "killed while copying: " << killed.out << killed.err;
  EXPECT_FALSE(fs::exists(default_root / "root_config.json")) << "nothing recorded";
  EXPECT_EQ(testing::folder_names(custom), std::vector<std::string>{".workspaces.partial"})
      << "the partial copy has no final name";

  // The next start removes the partial copy; nothing else is touched.
  write_text(custom / "mine.txt", "the user's");
  remove_partial_copies_of_interrupted_move();
  EXPECT_EQ(testing::folder_names(custom), std::vector<std::string>{"mine.txt"});
  EXPECT_EQ(moved_part(tree_listing(default_root)), before);
  fs::remove(custom / "mine.txt");

  auto r = set_root(custom.string(), true);
  ASSERT_EQ(info_text(r), info_json(custom, custom));
  EXPECT_EQ(moved_part(tree_listing(custom)), before);
  EXPECT_EQ(testing::folder_names(custom), (std::vector<std::string>{"state.json", "workspaces"}));
  EXPECT_EQ(testing::folder_names(default_root), (std::vector<std::string>{"custom_root.txt", "root_config.json"}));
}

// The start-up clean-up leaves alone the partial copies of a move that
// another process is making right now (it holds the note locked), and
// removes them once that process is gone without finishing.
TEST_F(RootMigrationTest, TheCleanUpLeavesAMoveUnderWayInAnotherProcessAlone) {
  const fs::path custom = home / "custom";
  write_text(custom / ".workspaces.partial" / "w1" / ".env", "A=1\n");
  const fs::path note = default_root / "migration_target.txt";
  write_text(note, custom.string());
  int locked[2], finish[2];
  ASSERT_EQ(::pipe(locked), 0);
  ASSERT_EQ(::pipe(finish), 0);
  const pid_t mover = ::fork();
  if (mover == 0) {
    ::close(finish[1]);
    auto held = platform::try_lock_file(note);
    const char said = held && *held ? 'y' : 'n';
    (void)!::write(locked[1], &said, 1);
    char end;
    (void)!::read(finish[0], &end, 1);
    ::_exit(0);
  }
  ASSERT_GT(mover, 0);
  ::close(locked[1]);
  ::close(finish[0]);
  char said = 0;
  ASSERT_EQ(::read(locked[0], &said, 1), 1);
  ASSERT_EQ(said, 'y');

  remove_partial_copies_of_interrupted_move();
  EXPECT_TRUE(fs::exists(custom / ".workspaces.partial" / "w1" / ".env")) << "the move under way keeps its copy";
  EXPECT_TRUE(fs::exists(note));

  ::close(finish[1]);
  ASSERT_EQ(::waitpid(mover, nullptr, 0), mover);
  ::close(locked[0]);
  remove_partial_copies_of_interrupted_move();
  EXPECT_EQ(testing::folder_names(custom), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(note));
}

// A disk that fills up: a small file that cannot be copied stops the move
// as the workspaces do, and nothing of it is left in the new root.
TEST_F(RootMigrationTest, ASmallFileThatDoesNotArriveStopsTheMove) {
  const std::string padding(128 * 1024, ' ');
  struct Case {
    std::string file;
    std::string content;
  };
  const Case cases[] = {
      {"state.json", R"({"configVersion":1})" + padding},
      {"cli.json", R"({"commands":[]})" + padding},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    fs::remove_all(default_root);
    write_text(default_root / "workspaces" / "w1" / ".env", "API_PORT=1\n");
    write_text(default_root / "logs" / "autostart.log", "[1] started\n");
    write_text(default_root / "state.json", R"({"configVersion":1})");
    write_text(default_root / c.file, c.content);
    const auto before = tree_listing(default_root);
    const fs::path custom = home / "custom";

    const auto run = move_root_with_file_limit(custom, 64 * 1024, false);
    EXPECT_EQ(run.out, R"({"ok":false,"error":"关键文件 )" + c.file +
                           R"x( 复制失败，已中止迁移，配置未更改。错误: File too large (os error 27)"})x" "\n");
    EXPECT_NE(run.err.find("migrate file " + c.file + ": File too large (os error 27)\n"), std::string::npos) << run.err;
    EXPECT_EQ(tree_listing(default_root), before) << "the old root is whole and still in use";
    EXPECT_TRUE(fs::is_empty(custom)) << "what was copied is gone again, no partial file left";
  }
}

// Through the real command table, where the backend's pid files and process
// identity tell whether a server of ours still runs on the old root.
TEST_F(RootMigrationTest, CommandsRefuseToMoveFromUnderALiveServer) {
  const std::string invoke = (testing::build_dir() / "tallowick-invoke").string();
  auto call = [&](const std::string& command, const std::string& payload) {
    const auto run = testing::run_tool({invoke, command, payload});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
  };
  EXPECT_EQ(call("set_custom_root_dir", R"({"path":"/x"})"),
            R"({"ok":false,"error":"invalid args `migrate` for command `set_custom_root_dir`: command set_custom_root_dir missing required key migrate"})"
            "\n");
  EXPECT_EQ(call("preflight_migrate_root", R"({"targetPath":"x"})"), R"({"ok":false,"error":"请使用绝对路径"})" "\n");

  // A Python whose command line names the product counts as its server.
  platform::Command server{.program = "/usr/bin/python3", .args = {"-c", "import time; time.sleep(600)", "tallowick"}};
  auto child = platform::spawn(server);
  ASSERT_TRUE(child) << child.error();
  write_text(default_root / "run" / "tallowick-w1.pid", R"({"pid":)" + std::to_string(child->pid()) + "}");
  write_text(default_root / "state.json", "{}");

  const fs::path custom = home / "custom";
  const std::string payload = R"({"path":")" + custom.string() + R"(","migrate":true})";
  EXPECT_EQ(call("set_custom_root_dir", payload),
            R"({"ok":false,"error":"检测到后台服务正在运行（w1 (PID=)" + std::to_string(child->pid()) +
                R"()），请先停止服务后再迁移数据目录"})" "\n");
  EXPECT_FALSE(fs::exists(custom));

  ASSERT_TRUE(child->kill());
  ASSERT_TRUE(child->wait());
  EXPECT_EQ(call("set_custom_root_dir", payload),
            R"({"ok":true,"value":{"defaultRoot":")" + default_root.string() + R"(","currentRoot":")" +
                custom.string() + R"(","customRoot":")" + custom.string() + "\"}}\n");
  EXPECT_TRUE(fs::exists(custom / "run" / "tallowick-w1.pid"));
  EXPECT_EQ(call("set_custom_root_dir", R"({"path":null,"migrate":false})"),
            R"({"ok":true,"value":{"defaultRoot":")" + default_root.string() + R"(","currentRoot":")" +
                default_root.string() + R"(","customRoot":null}})" "\n");
}

}  // namespace
}  // namespace tallowick
