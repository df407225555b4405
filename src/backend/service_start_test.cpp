#include "backend/service_start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <thread>

#include "backend/launch_supervision.h"
#include "backend/live_server.h"
#include "backend/pid_file.h"
#include "backend/service_control.h"
#include "backend/test_fixture.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "python_env/bundled_server.h"
#include "root/root_migration.h"
#include "testing/zip_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

class ServiceStartTest : public BackendTest {
 protected:
  fs::path lock_file(const std::string& id) const { return root / "run" / ("tallowick-" + id + ".lock"); }
  fs::path serve_log(const std::string& id) const { return workspace(id) / "logs" / "tallowick-serve.log"; }

  Result<ServiceStatus> start_server(const std::string& id, const std::string& venv = "") {
    auto status = tallowick_service_start(bundled, venv, id);
    if (status && status->pid) server_pids.push_back(*status->pid);
    return status;
  }

  // The pids of "[service_start] spawned pid=N" in autostart.log.
  std::vector<std::uint32_t> spawned_pids() const {
    const std::string log = testing::read_text(root / "logs" / "autostart.log");
    std::vector<std::uint32_t> pids;
    const std::regex spawned(R"(\[service_start\] spawned pid=(\d+))");
    for (std::sregex_iterator it(log.begin(), log.end(), spawned), end; it != end; ++it)
      pids.push_back(static_cast<std::uint32_t>(std::stoul((*it)[1])));
    return pids;
  }

  // A server folder of the test's own whose executable is `script`.
  void shipped_script(const std::string& script) {
    const fs::path dir = tmp / "app" / "resources" / "tallowick-server";
    testing::write_executable(dir / "tallowick-server", script);
    bundled.dir = dir;
  }
};

TEST_F(ServiceStartTest, StartsTheShippedServerOnceAndAnswersItsStatus) {
  const std::uint16_t port = workspace_on_free_port("w1");
  const auto before = unix_seconds();
  auto started = start_server("w1");
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(started->pid);
  const std::uint32_t pid = *started->pid;
  EXPECT_TRUE(started->running);
  EXPECT_EQ(started->pid_file, pid_file("w1").string());
  EXPECT_EQ(platform::process_exe_name(pid), "tallowick-server");

  const std::string bytes = testing::read_text(pid_file("w1"));
  const std::regex pretty("\\{\n  \"pid\": " + std::to_string(pid) + ",\n  \"started_by\": \"" + default_started_by() +
                          "\",\n  \"started_at\": (\\d+)\n\\}");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(bytes, m, pretty)) << bytes;
  EXPECT_GE(std::stoull(m[1]), before);
  EXPECT_FALSE(fs::exists(lock_file("w1")));
  EXPECT_TRUE(fs::exists(workspace("w1") / "identity")) << "the workspace was laid out";

  wait_for_health(port);
  auto status = tallowick_service_status("w1");
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.pid, pid);
  EXPECT_EQ(status.heartbeat_phase, "running");
  EXPECT_EQ(status.heartbeat_stale, false);
  ASSERT_TRUE(status.heartbeat_age_secs);
  EXPECT_LT(*status.heartbeat_age_secs, 30);
  const std::string log = testing::read_text(serve_log("w1"));
  EXPECT_NE(log.find("[tallowick] serve pid=" + std::to_string(pid) + " port=" + std::to_string(port)),
            std::string::npos) << log;

  // Started again: the tracked child answers; then, as a new run of the
  // program would find it, through the pid file. Nothing new is spawned.
  auto again = start_server("w1");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->pid, pid);
  forget_tracked();
  again = start_server("w1");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->pid, pid);
  EXPECT_EQ(again->heartbeat_phase, "running");
  EXPECT_EQ(spawned_pids(), std::vector<std::uint32_t>{pid});

  const std::string start_log = testing::read_text(root / "logs" / "autostart.log");
  EXPECT_NE(start_log.find("] [service_start] called: ws=w1, venv=\n"), std::string::npos) << start_log;
  EXPECT_NE(start_log.find("] [service_start] exe=" + (testing::real_server_dir() / "tallowick-server").string() +
                           ", exists=true\n"),
            std::string::npos)
      << start_log;
}

TEST_F(ServiceStartTest, GivesTheServerItsCommandLineFolderAndEnvironment) {
  const fs::path calls = tmp / "calls.log";
  shipped_script(testing::fake_program_script(calls, "exec sleep 600"));
  fs::create_directories(root / "modules" / "whisper" / "site-packages");
  fs::create_directories(root / "modules" / "browser" / "browsers");
  workspace_on_free_port("w1");
  testing::ScopedEnv inherited_path("PYTHONPATH", "/elsewhere");
  testing::ScopedEnv inherited_conda("CONDA_PREFIX", "/opt/conda");
  testing::ScopedEnv kept("TALLOWICK_TEST_KEPT", "yes");

  auto started = start_server("w1");
  ASSERT_TRUE(started) << started.error();
  auto recorded = testing::read_fake_calls(calls);
  ASSERT_EQ(recorded.size(), 1u);
  const auto& call = recorded[0];
  EXPECT_EQ(call.args, std::vector<std::string>{"serve"});
  EXPECT_EQ(call.cwd, workspace("w1").string());
  const std::map<std::string, std::string> expected = {
      {"PYTHONUTF8", "1"},
      {"PYTHONIOENCODING", "utf-8"},
      {"PYTHONUNBUFFERED", "1"},
      {"NO_COLOR", "1"},
      {"LLM_ENDPOINTS_CONFIG", (workspace("w1") / "data" / "llm_endpoints.json").string()},
      {"TALLOWICK_ROOT", root.string()},
      {"TALLOWICK_MODULE_PATHS", (root / "modules" / "whisper" / "site-packages").string()},
      {"PLAYWRIGHT_BROWSERS_PATH", (root / "modules" / "browser" / "browsers").string()},
      {"TALLOWICK_TEST_KEPT", "yes"},
  };
  for (const auto& [name, value] : expected) {
    auto it = call.env.find(name);
    ASSERT_NE(it, call.env.end()) << name;
    EXPECT_EQ(it->second, value) << name;
  }
  EXPECT_EQ(call.env.count("PYTHONPATH"), 0u);
  EXPECT_EQ(call.env.count("PYTHONHOME"), 0u);
  EXPECT_EQ(call.env.count("CONDA_PREFIX"), 0u);
}

// A data root given as a relative path (TALLOWICK_ROOT=data, from a script)
// reaches the server, which runs in the workspace folder, as the folders the
// program means: as given, every path named a folder below the workspace,
// so the server read none of the workspace's endpoints.
TEST_F(ServiceStartTest, ARelativeDataRootReachesTheServerAsTheFoldersItNames) {
  const fs::path calls = tmp / "calls.log";
  shipped_script(testing::fake_program_script(calls, "exec sleep 600"));
  fs::create_directories(root / "modules" / "whisper" / "site-packages");
  fs::create_directories(root / "modules" / "vector-memory" / "site-packages");
  fs::create_directories(root / "modules" / "browser" / "browsers");
  workspace_on_free_port("w1");
  const fs::path old_cwd = fs::current_path();
  fs::current_path(tmp.path());
  testing::ScopedEnv relative("TALLOWICK_ROOT", "root");
  auto started = start_server("w1");
  fs::current_path(old_cwd);
  ASSERT_TRUE(started) << started.error();
  auto recorded = testing::read_fake_calls(calls);
  ASSERT_EQ(recorded.size(), 1u);
  const fs::path absolute_root = fs::canonical(root);
  EXPECT_EQ(fs::canonical(recorded[0].cwd), absolute_root / "workspaces" / "w1");
  const std::map<std::string, std::string> expected = {
      {"LLM_ENDPOINTS_CONFIG", (absolute_root / "workspaces" / "w1" / "data" / "llm_endpoints.json").string()},
      {"TALLOWICK_ROOT", absolute_root.string()},
      {"TALLOWICK_MODULE_PATHS", (absolute_root / "modules" / "vector-memory" / "site-packages").string() + ";" +
                                     (absolute_root / "modules" / "whisper" / "site-packages").string()},
      {"PLAYWRIGHT_BROWSERS_PATH", (absolute_root / "modules" / "browser" / "browsers").string()},
  };
  for (const auto& [name, value] : expected) {
    auto it = recorded[0].env.find(name);
    ASSERT_NE(it, recorded[0].env.end()) << name;
    EXPECT_EQ(it->second, value) << name;
  }
}

TEST_F(ServiceStartTest, AServerWithAStaleHeartbeatIsStoppedAndReplaced) {
  const std::uint16_t port = workspace_on_free_port("w1");
  auto first = start_server("w1");
  ASSERT_TRUE(first) << first.error();
  const std::uint32_t hung = *first->pid;
  wait_for_health(port);
  // A hung server: it neither beats nor answers. A later run of the program
  // knows it only through its pid file.
  ASSERT_EQ(testing::run_tool({"kill", "-STOP", std::to_string(hung)}).exit_code, 0);
  forget_tracked();
  write_heartbeat("w1", static_cast<double>(unix_seconds()) - 61);

  auto second = start_server("w1");
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(second->pid);
  EXPECT_NE(*second->pid, hung);
  EXPECT_FALSE(is_process_alive(hung));
  EXPECT_EQ(read_pid_file("w1")->pid, *second->pid);
  wait_for_health(port);
}

TEST_F(ServiceStartTest, AStartUnderWayElsewhereAnswersBusy) {
  workspace_on_free_port("w1");
  testing::write_text(lock_file("w1"), "");
  auto busy = start_server("w1");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "另一个启动操作正在进行中，请稍候");
  EXPECT_TRUE(fs::exists(lock_file("w1"))) << "not this start's lock";
  EXPECT_FALSE(fs::exists(pid_file("w1")));
  EXPECT_TRUE(spawned_pids().empty());

  // A lock that cannot be made is no start under way: here its name is
  // longer than a file name may be.
  const std::string long_id(250, 'w');
  auto refused = start_server(long_id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "create start lock failed: File name too long (os error 36)");
}

// Another copy of the program on the same root (one started through su or
// sudo keeps its single-instance lock elsewhere), starting up while a start
// of this one waits for its port, leaves the start's lock to it: its
// clean-up took the lock for one an interrupted start had left and removed
// it, and a start there then went ahead beside the one under way.
TEST_F(ServiceStartTest, AStartUnderWayInAnotherProcessKeepsItsLockThroughTheStartUpCleanUp) {
  auto holder = std::make_unique<testing::LoopbackHttpServer>([](const testing::ReceivedRequest&) {
    return std::string();
  });
  testing::write_text(workspace("w1") / ".env", "API_PORT=" + std::to_string(holder->port()) + "\n");
  testing::ToolRun other;
  std::thread starter([&] {
    other = testing::run_tool({(testing::build_dir() / "tallowick-invoke").string(), "tallowick_service_start",
                               R"({"venvDir":"","workspaceId":"w1"})"});
  });
  for (int i = 0; i < 3000 && !fs::exists(lock_file("w1")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(lock_file("w1")));

  cleanup_run_dir_at_startup();
  EXPECT_TRUE(fs::exists(lock_file("w1")));
  auto beside = start_server("w1");
  holder.reset();  // the port is free: the other start goes on
  starter.join();

  ASSERT_FALSE(beside);
  EXPECT_EQ(beside.error(), "另一个启动操作正在进行中，请稍候");
  auto answer = parse_json_strict(trim(other.out));
  ASSERT_TRUE(answer) << other.out << other.err;
  ASSERT_EQ((*answer)["ok"], true) << other.out;
  const auto pid = (*answer)["value"]["pid"].get<std::uint32_t>();
  server_pids.push_back(pid);
  EXPECT_EQ(spawned_pids(), std::vector<std::uint32_t>{pid});
  EXPECT_EQ(read_pid_file("w1")->pid, pid);
  EXPECT_FALSE(fs::exists(lock_file("w1")));
}

// A restore of `zip` into the workspace `id` by another copy of the program
// on the same data folder, asking `port` first.
testing::ToolChild restore_elsewhere(const std::string& id, const fs::path& zip, std::uint16_t port) {
  return testing::ToolChild({(testing::build_dir() / "tallowick-invoke").string(), "import_workspace_backup",
                             to_json_text(Json{{"workspaceId", id}, {"zipPath", zip.string()}, {"apiPort", port}})});
}

// Polls `done` for a while; whether it came true.
bool comes_true(const std::function<bool()>& done) {
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// A restore of a backup that carries the server's log (as the server's own
// backups do), made by another copy of the program on the same data folder,
// is under way when the workspace's server is started: the server was
// spawned beside it, and the log the restore then put in place of the one the
// server appends to took everything the server wrote.
TEST_F(ServiceStartTest, AStartWaitsForARestoreOfItsWorkspaceUnderWayInAnotherProcess) {
  const std::uint16_t port = workspace_on_free_port("w1");
  std::vector<testing::RawZipEntry> entries = {testing::raw_zip_entry("identity/SOUL.md", "restored", 0)};
  for (int i = 0; i < 4000; ++i)
    entries.push_back(testing::raw_zip_entry("data/memory/" + std::to_string(i) + ".json", std::string(4096, 'm'), 0));
  entries.push_back(testing::raw_zip_entry("logs/tallowick-serve.log", "the backup's log\n", 0));
  const fs::path zip = tmp / "backup.zip";
  testing::write_text(zip, testing::build_zip(entries));

  testing::ToolChild restore = restore_elsewhere("w1", zip, port);
  const fs::path soul = workspace("w1") / "identity" / "SOUL.md";
  ASSERT_TRUE(comes_true([&] { return fs::exists(soul); }));
  restore.pause();
  ASSERT_FALSE(fs::exists(serve_log("w1"))) << "the restore ended before it could be held up";

  std::optional<Result<ServiceStatus>> started;
  std::thread starter([&] { started.emplace(start_server("w1")); });
  EXPECT_TRUE(comes_true([&] { return started.has_value() || testing::lock_awaited(workspace("w1")); }));
  restore.resume();
  starter.join();
  EXPECT_EQ(restore.finish(), "{\"ok\":true,\"value\":{\"restored_count\":4002,\"status\":\"ok\"}}\n");

  ASSERT_TRUE(*started) << started->error();
  wait_for_health(port);
  const std::string log = testing::read_text(serve_log("w1"));
  EXPECT_TRUE(log.starts_with("the backup's log\n")) << log;
  EXPECT_NE(log.find("[tallowick] serve pid=" + std::to_string(*(*started)->pid)), std::string::npos) << log;
}

// A restore asked while a start of the workspace waits for its port, by
// another copy of the program on the same data folder: it found no server
// and restored the files beside the start, into the workspace of a server
// about to be spawned. It now waits for the start to end.
TEST_F(ServiceStartTest, ARestoreAskedDuringAStartWaitsForTheStartToEnd) {
  auto holder = std::make_unique<testing::LoopbackHttpServer>([](const testing::ReceivedRequest&) {
    return std::string();
  });
  testing::write_text(workspace("w1") / ".env", "API_PORT=" + std::to_string(holder->port()) + "\n");
  const fs::path zip = tmp / "backup.zip";
  testing::write_text(zip, testing::build_zip({testing::raw_zip_entry("data/restored.txt", "restored", 0)}));

  std::optional<Result<ServiceStatus>> started;
  std::thread starter([&] { started.emplace(start_server("w1")); });
  EXPECT_TRUE(comes_true([&] { return fs::exists(lock_file("w1")); }));
  // No server answers the restore until the start has spawned one.
  testing::ToolChild restore = restore_elsewhere("w1", zip, testing::unused_loopback_port());
  EXPECT_TRUE(comes_true([&] { return restore.ended() || testing::lock_awaited(workspace("w1")); }));
  const fs::path restored = workspace("w1") / "data" / "restored.txt";
  EXPECT_FALSE(fs::exists(restored)) << "restored beside the start";

  holder.reset();  // the port is free: the start goes on
  starter.join();
  ASSERT_TRUE(started && *started) << (started ? started->error() : "");
  EXPECT_EQ(restore.finish(), "{\"ok\":true,\"value\":{\"restored_count\":1,\"status\":\"ok\"}}\n");
  EXPECT_EQ(testing::read_text(restored), "restored");
}

TEST_F(ServiceStartTest, APortThatStaysBusyGivesUpWithThePortMessage) {
  testing::LoopbackHttpServer holder([](const testing::ReceivedRequest&) { return std::string(); });
  const std::string port = std::to_string(holder.port());
  testing::write_text(workspace("w1") / ".env", "API_PORT=" + port + "\n");
  auto busy = start_server("w1");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "端口 " + port + " 已被占用，无法启动后端服务。\n可能原因：上次关闭后端口尚未释放、或有其他程序占用该端口。\n"
                          "请稍后重试，或检查是否有其他程序占用端口 " + port + "。");
  EXPECT_FALSE(fs::exists(lock_file("w1")));
  EXPECT_TRUE(spawned_pids().empty());
}

// A start waits for its port before the server writes anything the move's
// and the reset's checks of running servers could see: until it is over, no
// move or removal of the root begins, and no start begins during one.
TEST_F(ServiceStartTest, AStartAndAChangeOfTheRootExcludeEachOther) {
  workspace_on_free_port("w1");
  {
    auto removal = begin_environment_removal();
    ASSERT_TRUE(removal);
    auto refused = start_server("w1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "数据目录正在清理，请等待清理完成后再启动服务");
    EXPECT_TRUE(spawned_pids().empty());
  }

  auto holder = std::make_unique<testing::LoopbackHttpServer>([](const testing::ReceivedRequest&) {
    return std::string();
  });
  testing::write_text(workspace("w1") / ".env", "API_PORT=" + std::to_string(holder->port()) + "\n");
  std::optional<Result<ServiceStatus>> started;
  std::thread starter([&] { started.emplace(start_server("w1")); });
  for (int i = 0; i < 1000 && !fs::exists(lock_file("w1")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(lock_file("w1")));

  const fs::path target = tmp / "moved";
  const std::string starting = "后台服务正在启动，请等待启动完成后再迁移数据目录";
  auto check = preflight_migrate_root(target.string(), live_server_in_run_dir);
  auto moved = set_custom_root_dir(target.string(), true, live_server_in_run_dir);
  auto removal = begin_environment_removal();
  holder.reset();  // the port is free: the start goes on
  starter.join();

  ASSERT_TRUE(check);
  EXPECT_FALSE(check->can_migrate);
  EXPECT_EQ(check->reason, starting);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), starting);
  EXPECT_FALSE(fs::exists(target));
  ASSERT_FALSE(removal);
  EXPECT_EQ(removal.error(), "后台服务正在启动，请等待启动完成后再清理或重置");
  ASSERT_TRUE(started && *started) << (started ? started->error() : "");
  // From now on the pid file names the server to the move.
  moved = set_custom_root_dir(target.string(), true, live_server_in_run_dir);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().starts_with("检测到后台服务正在运行（w1 (PID=")) << moved.error();
}

TEST_F(ServiceStartTest, AServerThatExitsAtOnceIsReportedWithTheTailOfItsLog) {
  // The log that an earlier server left, and this one's two lines: the
  // last 6000 bytes of the whole begin in the middle of "é".
  workspace_on_free_port("w1");
  const std::string output = "to stdout\n退出 to stderr\n";
  const std::string earlier = std::string(998, 'a') + "\xC3\xA9" + std::string(5999 - output.size(), 'b');
  testing::write_text(serve_log("w1"), earlier);
  shipped_script("#!/bin/sh\necho 'to stdout'\necho '退出 to stderr' >&2\nexit 3\n");

  auto exited = start_server("w1");
  ASSERT_FALSE(exited);
  const auto spawned = spawned_pids();
  ASSERT_EQ(spawned.size(), 1u);
  const std::string whole = testing::read_text(serve_log("w1"));
  ASSERT_EQ(whole, earlier + output);
  ASSERT_EQ(whole[whole.size() - 6000], '\xA9');
  const std::string tail = whole.substr(whole.size() - 6000 + 1);
  EXPECT_EQ(exited.error(), "tallowick serve 似乎启动后立即退出（PID=" + std::to_string(spawned[0]) +
                                "）。\n请查看服务日志：" + serve_log("w1").string() + "\n\n--- log tail ---\n" + tail);
  EXPECT_FALSE(fs::exists(pid_file("w1")));
  EXPECT_FALSE(fs::exists(lock_file("w1")));
  EXPECT_FALSE(tracked_workspace());

  // A log that is not UTF-8 gives no tail.
  testing::write_text(serve_log("w1"), "\xFF\n");
  exited = start_server("w1");
  ASSERT_FALSE(exited);
  EXPECT_TRUE(exited.error().ends_with("\n\n--- log tail ---\n")) << exited.error();

  // Only the end of the log is read, as it may have grown large: a stray
  // byte that some earlier server left far before the tail is not looked at.
  testing::write_text(serve_log("w1"), "\xFF" + std::string(7000, 'c'));
  exited = start_server("w1");
  ASSERT_FALSE(exited);
  EXPECT_TRUE(exited.error().ends_with("\n\n--- log tail ---\n" + std::string(6000 - output.size(), 'c') + output))
      << exited.error();
}

TEST_F(ServiceStartTest, AServerThatEndsAtOnceLeavesNothingOfItsGroupRunning) {
  // Its first process ends while a copy of it goes on in the background.
  workspace_on_free_port("w1");
  const fs::path copy_pid = tmp / "copy.pid";
  shipped_script("#!/bin/sh\nsleep 600 &\necho $! > '" + copy_pid.string() + "'\nexit 0\n");
  auto exited = start_server("w1");
  ASSERT_FALSE(exited);
  EXPECT_TRUE(exited.error().starts_with("tallowick serve 似乎启动后立即退出（PID=")) << exited.error();
  const auto copy = static_cast<std::uint32_t>(std::stoul(testing::read_text(copy_pid)));
  wait_until_dead(copy);
  const bool ended = !platform::pid_is_alive(copy);
  if (!ended) (void)platform::kill_pid(copy);
  EXPECT_TRUE(ended) << "the server's copy runs on untracked";
}

TEST_F(ServiceStartTest, APidFileThatCannotBeWrittenLeavesNoServerBehind) {
  workspace_on_free_port("w1");
  fs::create_directories(pid_file("w1"));  // a folder where the file goes
  auto failed = start_server("w1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "write pid file: Is a directory (os error 21)");
  const auto spawned = spawned_pids();
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_FALSE(platform::pid_is_alive(spawned[0]));
  EXPECT_FALSE(platform::process_exe_name(spawned[0])) << "killed and reaped";
  EXPECT_FALSE(tracked_workspace());
  EXPECT_FALSE(fs::exists(lock_file("w1")));
}

// The server's output goes only to a regular file in its workspace: a FIFO
// there would hold the start for ever, a link would carry the output out.
TEST_F(ServiceStartTest, ALogThatIsNoFileOfTheWorkspaceStartsNoServer) {
  workspace_on_free_port("w1");
  shipped_script("#!/bin/sh\nexit 0\n");
  const fs::path outside = tmp / "outside";
  testing::write_text(outside / "bashrc", "kept\n");
  const fs::path logs = workspace("w1") / "logs";
  const struct {
    const char* what;
    std::function<void()> make;
    std::string error;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(serve_log("w1").c_str(), 0600), 0); },
       "open log failed: not a regular file"},
      {"a link to a file outside", [&] { fs::create_symlink(outside / "bashrc", serve_log("w1")); },
       "open log failed: not a regular file"},
      {"a logs folder leading out",
       [&] {
         fs::remove_all(logs);
         fs::create_symlink(outside, logs);
       },
       "create logs dir failed: the path leads out of " + workspace("w1").string()},
  };
  for (const auto& c : cases) {
    fs::remove_all(logs);
    fs::create_directories(logs);
    c.make();
    Result<ServiceStatus> started = fail(std::string("not run"));
    EXPECT_TRUE(testing::returns_without_waiting({serve_log("w1")}, [&] { started = start_server("w1"); })) << c.what;
    ASSERT_FALSE(started) << c.what;
    EXPECT_EQ(started.error(), c.error) << c.what;
    EXPECT_FALSE(fs::exists(lock_file("w1"))) << c.what;
  }
  EXPECT_TRUE(spawned_pids().empty());
  EXPECT_EQ(testing::folder_names(outside), std::vector<std::string>{"bashrc"});
  EXPECT_EQ(testing::read_text(outside / "bashrc"), "kept\n");
}

TEST_F(ServiceStartTest, WithNothingToRunTheStartNamesWhatItLookedFor) {
  workspace_on_free_port("w1");
  const fs::path server_dir = tmp / "app" / "resources" / "tallowick-server";
  bundled.dir = server_dir;
  const std::string venv = (tmp / "no-venv").string();
  auto missing = start_server("w1", venv);
  ASSERT_FALSE(missing);
  const std::string python = venv + "/bin/python";
  EXPECT_EQ(missing.error(), "后端可执行文件不存在: " + python + "\n已检查路径:\n  - bundled: " + server_dir.string() +
                                 "/tallowick-server\n  - venv: " + python +
                                 "\n请尝试: 1) 重新安装桌面端  2) 运行 quickstart.sh 创建 venv");
  EXPECT_FALSE(fs::exists(lock_file("w1")));
  EXPECT_NE(testing::read_text(root / "logs" / "autostart.log").find("exe=" + python + ", exists=false"),
            std::string::npos);
}

TEST_F(ServiceStartTest, WithoutTheShippedServerTheVirtualEnvironmentRunsIt) {
  // The program's own command through the command table, from an
  // installation that ships no server.
  const fs::path app = tmp / "app";
  fs::create_directories(app);
  fs::copy_file(testing::build_dir() / "tallowick-invoke", app / "tallowick-invoke");
  const std::string venv = make_venv();
  const std::uint16_t port = workspace_on_free_port("w1");

  const Json args = {{"venvDir", venv}, {"workspaceId", "w1"}};
  auto run = testing::run_tool({(app / "tallowick-invoke").string(), "tallowick_service_start", to_json_text(args)});
  auto answer = parse_json_strict(trim(run.out));
  ASSERT_TRUE(answer) << run.out << run.err;
  ASSERT_EQ((*answer)["ok"], true) << run.out;
  const auto pid = (*answer)["value"]["pid"].get<std::uint32_t>();
  server_pids.push_back(pid);
  EXPECT_EQ((*answer)["value"]["running"], true);
  EXPECT_NE(run.err.find("[backend] bundled tallowick-server not found at: " +
                         (app / "resources" / "tallowick-server" / "tallowick-server").string() + "\n" +
                         "[backend] current_exe: Some(\"" + (app / "tallowick-invoke").string() + "\")\n" +
                         "[backend] falling back to venv python in: " + venv + "\n"),
            std::string::npos)
      << run.err;

  wait_for_health(port);
  wait_for_cmdline(pid);
  EXPECT_EQ(query_process_command_line(pid), venv + "/bin/python -m tallowick.main serve");
  EXPECT_TRUE(is_backend_image(pid));
  auto status = tallowick_service_status("w1");
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.pid, pid);
  auto stopped = tallowick_service_stop("w1");
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(stopped->running);
  EXPECT_FALSE(is_process_alive(pid));
}

}  // namespace
}  // namespace tallowick
