// The whole road of the server package, for real: a virtual environment made
// from the build's shipped runtime, the stand-in's wheel installed by pip
// from a loopback package index with its progress events, its version read,
// and its removal. The commands go through the program's own command table
// (tallowick-invoke).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "core/json.h"
#include "core/text.h"
#include "platform/process_info.h"
#include "python_env/server_version.h"
#include "python_env/test_fixture.h"
#include "python_env/venv.h"
#include "testing/desktop.h"
#include "testing/loopback_http_server.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

// How long a creation may take to come to its pip (venv, then ensurepip, then
// pip) on a loaded machine.
constexpr std::chrono::seconds kComingToPip{120};

// A package index that never answers: each request waits until the index
// stops; `asked` counts them.
struct StallingIndex {
  std::atomic<int> asked{0};
  testing::LoopbackHttpServer server{[this](const testing::ReceivedRequest&) {
    ++asked;
    while (!server.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::string();
  }};
};

struct Invoked {
  Json answer;              // {"ok":…,"value"|"error":…}
  std::vector<Json> events;  // the payloads of "pip_install_event"
};

class PipEndToEndTest : public PythonEnvTest {
 protected:
  fs::path index = tmp / "index";
  fs::path venv = tmp / "venv";
  testing::EnvChanges child_env = testing::without_machine_pip_config();

  void SetUp() override {
    // The commands run in tallowick-invoke, beside the build's real runtime;
    // this process's own lookups go to a server folder without one.
    PythonEnvTest::SetUp();
    child_env["NO_PROXY"] = "127.0.0.1,localhost";
  }

  // What an install of the server from the index at `index_url` is given.
  Json install_from(const std::string& index_url) const {
    return {{"venvDir", venv.string()}, {"packageSpec", "tallowick"}, {"indexUrl", index_url}};
  }

  // A finished environment: no mark of a creation left, and its pip runs.
  void expect_finished_environment() {
    EXPECT_FALSE(fs::exists(venv / kVenvCreatingMarker));
    const auto pip = testing::run_tool({(venv / "bin" / "python").string(), "-m", "pip", "--version"}, child_env);
    EXPECT_EQ(pip.exit_code, 0) << pip.err;
  }

  Invoked invoke(const std::string& command, const Json& payload) {
    auto run = testing::run_tool(
        {(testing::build_dir() / "tallowick-invoke").string(), command, to_json_text(payload)}, child_env);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The answer is the only line on standard output, also when children
    // that share the program's output (venv, pip uninstall) wrote there.
    Invoked invoked;
    auto answer = parse_json_strict(run.out);
    EXPECT_TRUE(answer) << run.out;
    if (answer) invoked.answer = *answer;
    std::size_t start = 0;
    for (std::size_t end; (end = run.err.find('\n', start)) != std::string::npos; start = end + 1) {
      auto line = parse_json_strict(run.err.substr(start, end - start));
      if (line && line->contains("event") && (*line)["event"] == "pip_install_event") {
        invoked.events.push_back((*line)["payload"]);
      }
    }
    return invoked;
  }

  // The tool running `command`, its answer and its standard error left unread.
  platform::Child start_invoke(const std::string& command, const Json& payload) {
    platform::Command cmd{.program = testing::build_dir() / "tallowick-invoke",
                          .args = {command, to_json_text(payload)}};
    testing::apply_env_changes(cmd.env, child_env);
    cmd.out = platform::Stdio::null();
    cmd.err = platform::Stdio::null();
    auto child = platform::spawn(cmd);
    if (!child) throw std::runtime_error(child.error());
    return std::move(*child);
  }

  // The Python processes below `pid`.
  static std::vector<std::uint32_t> pythons_below(std::uint32_t pid) {
    std::vector<std::uint32_t> pythons;
    for (const auto p : testing::descendants(pid)) {
      if (platform::process_exe_name(p).value_or("").starts_with("python")) pythons.push_back(p);
    }
    return pythons;
  }

  // The package index in `index`: the stand-in's wheel as version 9.8.7 (the
  // shipped server's version file says otherwise).
  ::testing::AssertionResult build_index() {
    auto built = testing::run_tool({"/usr/bin/python3",
                                    (testing::source_dir() / "standin-server" / "tools" / "build_index.py").string(),
                                    (index / "simple").string(), "--version", "9.8.7"});
    if (built.exit_code == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << built.err;
  }

  static Json value(const Invoked& invoked) {
    EXPECT_EQ(invoked.answer["ok"], true) << invoked.answer.dump();
    return invoked.answer.value("value", Json());
  }
};

TEST_F(PipEndToEndTest, VenvInstallVersionAndUninstallForReal) {
  // The index, and the JSON page of the package.
  ASSERT_TRUE(build_index());
  testing::write_text(index / "pypi" / "tallowick" / "json",
                      R"({"info":{"name":"tallowick"},"releases":{"1.27.5":[],"9.8.7":[],"9.9.0.dev1":[]}})");
  testing::LoopbackHttpServer server(testing::static_files_handler(index));
  const std::string index_url = server.url("/simple/");

  EXPECT_EQ(value(invoke("fetch_pypi_versions", {{"package", "tallowick"}, {"indexUrl", index_url}})),
            R"(["9.8.7","1.27.5"])");

  EXPECT_EQ(value(invoke("create_venv", {{"pythonCommand", Json::array()}, {"venvDir", venv.string()}})),
            venv.string());
  ASSERT_TRUE(fs::exists(venv / "bin" / "python"));

  auto installed = invoke("pip_install", install_from(index_url));
  const Json output = value(installed);
  ASSERT_TRUE(output.is_string());
  // The exact sequence: each stage, each header, the children's output
  // between them, and the verification's lines.
  std::vector<std::string> sequence;
  std::string upgrade_output, install_output, *current = nullptr;
  for (const auto& e : installed.events) {
    ASSERT_EQ(e.size(), 4u);
    const std::vector<std::string> keys = {e.begin().key(), std::next(e.begin()).key(), std::next(e.begin(), 2).key(),
                                           std::next(e.begin(), 3).key()};
    ASSERT_EQ(keys, (std::vector<std::string>{"kind", "stage", "percent", "text"}));
    if (e["kind"] == "stage") {
      EXPECT_TRUE(e["text"].is_null());
      sequence.push_back("stage " + e["percent"].dump() + " " + e["stage"].get<std::string>());
      current = nullptr;
      continue;
    }
    EXPECT_TRUE(e["stage"].is_null() && e["percent"].is_null());
    const std::string text = e["text"];
    if (text == "\n=== pip upgrade (best-effort) ===\n") current = &upgrade_output;
    else if (text == "\n=== pip install ===\n") current = &install_output;
    else if (current != nullptr) {
      *current += text;
      continue;
    }
    sequence.push_back(text);
  }
  EXPECT_EQ(sequence, (std::vector<std::string>{"stage 40 升级 pip（best-effort）", "\n=== pip upgrade (best-effort) ===\n",
                                                "stage 70 安装 tallowick（pip）", "\n=== pip install ===\n",
                                                "stage 95 验证安装", "\n=== verify ===\n",
                                                "import tallowick.dunmarrow.bridge: OK\n",
                                                "tallowick version: 9.8.7\n", "stage 100 完成"}));
  EXPECT_NE(upgrade_output.find("Looking in indexes: " + index_url), std::string::npos) << upgrade_output;
  EXPECT_NE(install_output.find("Successfully installed tallowick-9.8.7"), std::string::npos) << install_output;
  EXPECT_EQ(output.get<std::string>(),
            "=== pip upgrade (best-effort) ===\n" + upgrade_output + "\n\n=== pip install ===\n" + install_output +
                "\n\n=== verify ===\nimport tallowick.dunmarrow.bridge: OK\ntallowick version: 9.8.7\n");

  // Through the program the shipped server's version file answers; without
  // one the environment's own package does.
  const std::string shipped = std::string(
      trim(testing::read_text(testing::real_server_dir() / "_internal" / "tallowick" / "_bundled_version.txt")));
  EXPECT_EQ(value(invoke("tallowick_version", {{"venvDir", venv.string()}})), shipped);
  EXPECT_FALSE(fs::exists(bundled_version_file(bundled)));
  EXPECT_EQ(*tallowick_version(bundled, venv.string()), "9.8.7");

  EXPECT_EQ(value(invoke("pip_uninstall", {{"venvDir", venv.string()}, {"packageName", " tallowick\n"}})), "ok");
  auto gone = tallowick_version(bundled, venv.string());
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("python failed: exit code: 1\nstdout:\n\nstderr:\nTraceback (most recent call last):"))
      << gone.error();
  EXPECT_TRUE(gone.error().ends_with("ModuleNotFoundError: No module named 'tallowick'\n")) << gone.error();
}

TEST_F(PipEndToEndTest, TwoInstallsIntoOneEnvironmentRunOneAfterTheOther) {
  // A page reloaded in the middle of an install runs its install again while
  // the first one goes on: the second may not write into the environment
  // until the first has ended. The first install's download of the wheel is
  // held until the index hears from the second install (or for 10 s, within
  // pip's own time-out).
  ASSERT_TRUE(build_index());
  const auto files = testing::static_files_handler(index);
  std::mutex mutex;
  std::vector<std::string> heard;
  std::atomic<bool> wheel_asked{false};
  testing::Gate asked, gate;
  testing::LoopbackHttpServer server([&](const testing::ReceivedRequest& r) {
    const bool wheel = r.target.find(".whl") != std::string::npos;
    {
      std::lock_guard lock(mutex);
      heard.push_back(wheel ? "wheel asked" : r.target);
    }
    if (wheel && !wheel_asked.exchange(true)) {
      {
        std::lock_guard lock(mutex);
        asked.release();
      }
      (void)gate.opened.wait_for(std::chrono::seconds(10));
      std::lock_guard lock(mutex);
      heard.push_back("wheel served");
    } else if (wheel_asked) {
      std::lock_guard lock(mutex);
      gate.release();
    }
    return files(r);
  });
  const std::string index_url = server.url("/simple/");
  ASSERT_EQ(value(invoke("create_venv", {{"pythonCommand", Json::array()}, {"venvDir", venv.string()}})), venv.string());

  const Json install = install_from(index_url);
  Invoked first, second;
  std::thread first_install([&] { first = invoke("pip_install", install); });
  if (asked.opened.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    first_install.join();
    FAIL() << "the first install never asked for the wheel";
  }
  second = invoke("pip_install", install);
  first_install.join();
  value(first);
  value(second);
  std::lock_guard lock(mutex);
  const auto held = std::find(heard.begin(), heard.end(), "wheel asked");
  ASSERT_NE(held, heard.end());
  EXPECT_EQ(*std::next(held), "wheel served") << "the second install reached the index during the first";
  EXPECT_EQ(*tallowick_version(bundled, venv.string()), "9.8.7");
}

TEST_F(PipEndToEndTest, AUserPipConfigForUserInstallsStillInstallsIntoTheEnvironment) {
  // A user's pip configuration that sends installs to the user's site, as
  // PIP_USER=1 does: pip refuses that inside a virtual environment.
  ASSERT_TRUE(build_index());
  testing::LoopbackHttpServer server(testing::static_files_handler(index));
  testing::write_text(tmp / "pip.conf", "[install]\nuser = true\n");
  child_env["PIP_CONFIG_FILE"] = (tmp / "pip.conf").string();

  value(invoke("create_venv", {{"pythonCommand", Json::array()}, {"venvDir", venv.string()}}));
  const Json installed = value(invoke("pip_install", install_from(server.url("/simple/"))));
  ASSERT_TRUE(installed.is_string());
  EXPECT_NE(installed.get<std::string>().find("tallowick version: 9.8.7"), std::string::npos) << installed;
  EXPECT_EQ(*tallowick_version(bundled, venv.string()), "9.8.7");
}

// A signal to end the tool (Ctrl-C, a closed terminal, kill) while venv or pip
// works in the environment ends that work with the tool: nothing of it runs on
// to write the environment beside the next creation or install. A creation
// cut short keeps its mark, and the next one completes it.
TEST_F(PipEndToEndTest, ASignalToEndTheToolEndsItsWorkInTheEnvironment) {
  const Json create = {{"pythonCommand", Json::array()}, {"venvDir", venv.string()}};
  auto expect_ended = [](const std::vector<std::uint32_t>& pythons) {
    for (const auto python : pythons) {
      if (!platform::pid_is_alive(python)) continue;
      ADD_FAILURE() << "Python " << python << " ran on";
      (void)platform::kill_pid(python);
    }
  };
  {
    auto tool = start_invoke("create_venv", create);
    // Python's venv, the ensurepip it runs and the pip that this one runs.
    std::vector<std::uint32_t> pythons;
    const bool working = testing::eventually([&] { return (pythons = pythons_below(tool.pid())).size() >= 3; }, kComingToPip);
    if (!working) (void)tool.kill();
    ASSERT_TRUE(working) << "venv never ran its pip";
    ASSERT_EQ(::kill(static_cast<pid_t>(tool.pid()), SIGTERM), 0);
    // It ends by the signal, or by its answer when the command's end came first.
    ASSERT_TRUE(testing::ended_within(tool));
    expect_ended(pythons);
    EXPECT_TRUE(fs::exists(venv / kVenvCreatingMarker));
  }
  EXPECT_EQ(value(invoke("create_venv", create)), venv.string());
  expect_finished_environment();

  // pip waits on an index that never answers.
  StallingIndex index_server;
  std::atomic<int>& asked = index_server.asked;
  const Json install = install_from(index_server.server.url("/simple/"));
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(::strsignal(signal));
    const int before = asked;
    auto tool = start_invoke("pip_install", install);
    const bool waiting = testing::eventually([&] { return asked > before; }, std::chrono::seconds(60));
    const auto pythons = pythons_below(tool.pid());
    if (!waiting) (void)tool.kill();
    ASSERT_TRUE(waiting) << "pip never asked the index";
    ASSERT_FALSE(pythons.empty());
    ASSERT_EQ(::kill(static_cast<pid_t>(tool.pid()), signal), 0);
    ASSERT_TRUE(testing::ended_within(tool));
    expect_ended(pythons);
  }
}

// A tool killed outright (kill -9, a crash) takes nothing with it: the venv or
// pip it ran goes on, and keeps the environment held until it ends, so the
// next creation or install waits for it rather than writing the environment
// beside it, and the clean-up and a move of the data root, whose environment
// it is, are refused. A creation so cut short keeps its mark, and the next one
// completes what it left. The work left running is stopped once the tool has
// gone (it keeps what it holds) so that it cannot end before the next one
// comes, and is ended later.
TEST_F(PipEndToEndTest, WorkLeftRunningByAKilledToolKeepsTheEnvironmentHeld) {
  venv = root / "venv";
  // Kills the tool as kill -9 does and stops the work it left running;
  // answers that work's process group.
  auto leave_running = [](platform::Child& tool, const std::vector<std::uint32_t>& pythons) {
    const pid_t group = ::getpgid(static_cast<pid_t>(pythons.front()));
    EXPECT_GT(group, 0);
    EXPECT_NE(group, ::getpgrp());
    EXPECT_TRUE(tool.kill());
    EXPECT_TRUE(tool.wait());
    EXPECT_EQ(::kill(-group, SIGSTOP), 0) << "the work ended with the tool";
    return group;
  };
  // The Pythons below `pid` that run a module (venv, pip), not a probe.
  auto working_below = [](std::uint32_t pid) {
    std::vector<std::string> work;
    for (const auto python : pythons_below(pid)) {
      std::string args = testing::read_text("/proc/" + std::to_string(python) + "/cmdline");
      if (args.find(std::string("\0-m\0", 4)) == std::string::npos) continue;
      std::replace(args.begin(), args.end(), '\0', ' ');
      work.push_back(args);
    }
    return work;
  };
  // The next tool waits for the environment while the work left runs; the
  // work is then ended.
  auto expect_waits = [&](platform::Child& next, pid_t group) {
    EXPECT_TRUE(testing::eventually([&] { return testing::lock_awaited(venv) || !working_below(next.pid()).empty(); },
                                    std::chrono::seconds(60)));
    EXPECT_EQ(working_below(next.pid()), std::vector<std::string>()) << "Python ran beside the work left running";
    EXPECT_TRUE(testing::lock_awaited(venv));
    EXPECT_EQ(::kill(-group, SIGKILL), 0);
  };

  const Json create = {{"pythonCommand", Json::array()}, {"venvDir", venv.string()}};
  {
    auto tool = start_invoke("create_venv", create);
    // Python's venv, the ensurepip it runs and the pip that this one runs.
    std::vector<std::uint32_t> pythons;
    const bool working = testing::eventually([&] { return (pythons = pythons_below(tool.pid())).size() >= 3; }, kComingToPip);
    if (!working) (void)tool.kill();
    ASSERT_TRUE(working) << "venv never ran its pip";
    const pid_t group = leave_running(tool, pythons);
    auto next = start_invoke("create_venv", create);
    expect_waits(next, group);
    const auto ended = testing::ended_within(next, std::chrono::seconds(120));
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->success());
  }
  expect_finished_environment();

  // pip waits on an index that never answers.
  StallingIndex index_server;
  std::atomic<int>& asked = index_server.asked;
  const Json install = install_from(index_server.server.url("/simple/"));
  auto tool = start_invoke("pip_install", install);
  const bool waiting = testing::eventually([&] { return asked > 0; }, std::chrono::seconds(60));
  const auto pythons = pythons_below(tool.pid());
  if (!waiting) (void)tool.kill();
  ASSERT_TRUE(waiting) << "pip never asked the index";
  ASSERT_FALSE(pythons.empty());
  const pid_t group = leave_running(tool, pythons);
  const std::string cleanup_refused = "Python 环境正在安装或更新，请等待完成后再清理或重置";
  const std::string move_refused = "Python 环境正在安装或更新，请等待完成后再迁移数据目录";
  const std::string target = (tmp / "moved").string();
  EXPECT_EQ(invoke("cleanup_old_environment", {{"cleanVenv", true}, {"cleanRuntime", true}}).answer["error"],
            cleanup_refused);
  EXPECT_EQ(value(invoke("preflight_migrate_root", {{"targetPath", target}}))["reason"], move_refused);
  EXPECT_EQ(invoke("set_custom_root_dir", {{"path", target}, {"migrate", true}}).answer["error"], move_refused);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::exists(venv / "bin" / "python"));
  const int before = asked;
  auto next = start_invoke("pip_install", install);
  expect_waits(next, group);
  const bool went_on = testing::eventually([&] { return asked > before; }, std::chrono::seconds(60));
  ASSERT_EQ(::kill(static_cast<pid_t>(next.pid()), SIGTERM), 0);
  EXPECT_TRUE(testing::ended_within(next));
  EXPECT_TRUE(went_on) << "the next install never went on";
}

// An install into an environment whose creation a killed tool cut short
// completes the creation first, as the next creation would: pip was handed
// the half-made environment, failed in it, and the failure was reported as
// pip's while the environment stayed marked as unfinished.
TEST_F(PipEndToEndTest, AnInstallCompletesACreationCutShortFirst) {
  ASSERT_TRUE(build_index());
  testing::LoopbackHttpServer server(testing::static_files_handler(index));

  auto tool = start_invoke("create_venv", {{"pythonCommand", Json::array()}, {"venvDir", venv.string()}});
  // Python's venv, the ensurepip it runs and the pip that this one runs.
  std::vector<std::uint32_t> pythons;
  const bool working = testing::eventually([&] { return (pythons = pythons_below(tool.pid())).size() >= 3; }, kComingToPip);
  if (!working) (void)tool.kill();
  ASSERT_TRUE(working) << "venv never ran its pip";
  const pid_t group = ::getpgid(static_cast<pid_t>(pythons.front()));
  ASSERT_GT(group, 0);
  EXPECT_TRUE(tool.kill());
  EXPECT_TRUE(tool.wait());
  ASSERT_EQ(::kill(-group, SIGKILL), 0);
  ASSERT_TRUE(fs::exists(venv / kVenvCreatingMarker));

  const Json installed = value(invoke("pip_install", install_from(server.url("/simple/"))));
  ASSERT_TRUE(installed.is_string());
  EXPECT_NE(installed.get<std::string>().find("tallowick version: 9.8.7"), std::string::npos) << installed;
  expect_finished_environment();
}

}  // namespace
}  // namespace tallowick
