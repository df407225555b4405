/*
 * Drives pip_install and pip_trusted_host against fake interpreters. Each test writes a shell
 * script as the environment's python that branches on its own arguments. It then runs pip_install
 * and checks three things: the calls the fixture's log recorded (arguments, environment, working
 * folder), the answered text or error, and the events a recording app received. A successful run
 * emits, in order, stage 40 with the upgrade's header and output, stage 70 with the install's,
 * stage 95 with the verification's, then stage 100. A failure ends the events where it happened.
 */
#include "python_env/pip_install.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <tuple>

#include "core/headless_app.h"
#include "core/os_error.h"
#include "core/text.h"
#include "python_env/inherited_python_env.h"
#include "python_env/pip_uninstall.h"
#include "python_env/test_fixture.h"
#include "python_env/venv.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// Records every event; `on_event` runs before the next step of the command.
class RecordingApp : public HeadlessApp {
 public:
  RecordingApp() : HeadlessApp([](const Json&) {}, {}) {}
  std::vector<Json> events;
  std::function<void(const Json&)> on_event;

  // Every event must be named "pip_install_event". on_event runs inside emit, before pip_install
  // starts its next child, so a test can change the fake interpreter between stages.
  void emit(const std::string& event, const Json& payload) override {
    EXPECT_EQ(event, "pip_install_event");
    events.push_back(payload);
    if (on_event) on_event(payload);
  }

  // The events as short texts: "stage 40 <text>" or the line's text.
  std::vector<std::string> summary() const {
    // Stage events become "stage <percent> <stage>" and line events their text. For example,
    // {"kind":"stage","stage":"S","percent":70} gives "stage 70 S".
    std::vector<std::string> out;
    for (const auto& e : events) {
      out.push_back(e["kind"] == "stage" ? "stage " + std::to_string(e["percent"].get<int>()) + " " +
                                               e["stage"].get<std::string>()
                                         : e["text"].get<std::string>());
    }
    return out;
  }
};

class PipInstallTest : public PythonEnvTest {
 protected:
  fs::path venv = tmp / "venv";
  fs::path python = venv / "bin" / "python";
  RecordingApp app;

  // A fake environment interpreter that runs `upgrade`, `install` or
  // `verify` (sh code) for the three children.
  void venv_python(const std::string& upgrade, const std::string& install,
                   const std::string& verify = "echo 1.27.5") {
    // The upgrade pattern must come first: the upgrade's own command line also begins with "-m pip
    // install -U ", so the install pattern would catch it otherwise. The trailing * lets the index
    // arguments follow either command.
    fake_python(python, "case \"$*\" in\n"
                        "  '-m pip install -U pip setuptools wheel'*) " + upgrade + ";;\n"
                        "  '-m pip install -U '*) " + install + ";;\n"
                        "  -c*) " + verify + ";;\n"
                        "esac\n");
  }

  Result<std::string> install(std::optional<std::string> index = "http://127.0.0.1:1/simple/",
                              std::string spec = "tallowick==1.27.5") {
    return pip_install(bundled, app, venv.string(), std::move(spec), std::move(index));
  }

  // Makes the interpreter unrunnable (or runnable again) when the stage
  // with `percent` is announced.
  void toggle_executable_at_stage(int percent, bool executable) {
    // Mode 0644 makes starting the interpreter fail with EACCES. The permission changes when the
    // stage is announced, which is before that stage's child is started.
    app.on_event = [this, percent, executable](const Json& e) {
      if (e["kind"] == "stage" && e["percent"] == percent) {
        fs::permissions(python, fs::perms(executable ? 0755 : 0644));
      }
    };
  }
};

TEST(PipTrustedHost, OnlyForPlainHttpIndexes) {
  // The scheme is matched without regard to case, and user information and port are kept. An empty
  // host, https, other schemes, text without "//" and the empty string all give none.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"http://h:8080/simple", "h:8080"},
      {"HTTP://Mirror.example/simple/", "Mirror.example"},
      {"http://user@h:1", "user@h:1"},
      {"http:///simple", std::nullopt},
      {"https://mirrors.example/pypi/simple/", std::nullopt},
      {"ftp://h/simple", std::nullopt},
      {"no-slashes-here", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [index, host] : cases) EXPECT_EQ(pip_trusted_host(index), host) << index;
}

TEST_F(PipInstallTest, CommandLinesForEachIndexForm) {
  venv_python("exit 0", "exit 0");
  const std::string https_default(kDefaultPipIndex);
  struct Case {
    std::optional<std::string> index;
    std::vector<std::string> index_args;
  };
  // A missing index falls back to kDefaultPipIndex. An empty or scheme-less index is still passed
  // after "-i". Only the plain http one adds "--trusted-host". The verification call gets no index
  // arguments at all.
  const Case cases[] = {
      {std::nullopt, {"-i", https_default}},
      {"http://h:8080/simple", {"-i", "http://h:8080/simple", "--trusted-host", "h:8080"}},
      {"https://h/simple", {"-i", "https://h/simple"}},
      {"", {"-i", ""}},
      {"h/simple", {"-i", "h/simple"}},
  };
  for (const auto& c : cases) {
    // The log is removed so that each case counts only its own three calls.
    fs::remove(log);
    ASSERT_TRUE(install(c.index, "")) << c.index.value_or("(none)");
    auto calls = testing::read_fake_calls(log);
    ASSERT_EQ(calls.size(), 3u);
    std::vector<std::string> upgrade = {"-m", "pip", "install", "-U", "pip", "setuptools", "wheel"};
    std::vector<std::string> main = {"-m", "pip", "install", "-U", ""};
    upgrade.insert(upgrade.end(), c.index_args.begin(), c.index_args.end());
    main.insert(main.end(), c.index_args.begin(), c.index_args.end());
    EXPECT_EQ(calls[0].args, upgrade);
    EXPECT_EQ(calls[1].args, main) << "an empty spec is passed as an empty argument";
    EXPECT_EQ(calls[2].args,
              (std::vector<std::string>{"-c", "import tallowick; import tallowick.dunmarrow.bridge; "
                                              "print(getattr(tallowick,'__version__',''))"}));
  }
}

TEST_F(PipInstallTest, ChildrenLoseInheritedVariablesAndSpeakUtf8) {
  std::vector<std::unique_ptr<ScopedEnv>> inherited;
  // Every inherited variable is set to "x" so that its removal from the children shows. PYTHONPATH
  // and PIP_USER are checked apart because the code sets them itself.
  for (const char* name : kInheritedPythonVariables) inherited.push_back(std::make_unique<ScopedEnv>(name, "x"));

  // The shipped runtime (no environment yet): its search path, no home.
  fake_shipped_runtime(true);
  ASSERT_TRUE(install());
  auto calls = testing::read_fake_calls(log);
  // Without an environment interpreter the shipped runtime is used, and a pip probe runs before
  // the three children. That is why the loop starts at index 1.
  ASSERT_EQ(calls.size(), 4u);  // the pip probe, then the three children
  for (std::size_t i = 1; i < calls.size(); ++i) {
    for (const char* name : kInheritedPythonVariables) {
      if (std::string(name) != "PYTHONPATH" && std::string(name) != "PIP_USER") {
        EXPECT_EQ(calls[i].env.count(name), 0u) << name;
      }
    }
    // pip's two children never install into the user's site, whatever the
    // user's pip configuration says; the verification runs no pip.
    if (i < 3) {
      EXPECT_EQ(calls[i].env.at("PIP_USER"), "0");
    } else {
      EXPECT_EQ(calls[i].env.count("PIP_USER"), 0u);
    }
    EXPECT_EQ(calls[i].env.at("PYTHONPATH"), home.string());
    EXPECT_EQ(calls[i].env.at("PYTHONUTF8"), "1");
    EXPECT_EQ(calls[i].env.at("PYTHONIOENCODING"), "utf-8");
    EXPECT_EQ(calls[i].cwd, fs::current_path().string());
  }

  // The environment's own interpreter: no search path at all.
  venv_python("exit 0", "exit 0");
  fs::remove(log);
  ASSERT_TRUE(install());
  calls = testing::read_fake_calls(log);
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& call : calls) EXPECT_EQ(call.env.count("PYTHONPATH"), 0u);
}

TEST_F(PipInstallTest, SuccessfulRunEventsAndCollectedOutput) {
  // The verification prints " 1.27.5 " with spaces and writes noise to stderr. The answer shows
  // the version trimmed and leaves the stderr text out.
  venv_python("echo 'up to date'", "echo 'Successfully installed tallowick'", "echo ' 1.27.5 '; echo noise >&2");
  auto r = install();
  ASSERT_TRUE(r) << r.error();
  // Each section is its header, then the step's output, then two newlines. In the events the
  // header carries an extra leading newline, which the collected text does not begin with.
  EXPECT_EQ(*r,
            "=== pip upgrade (best-effort) ===\nup to date\n\n\n"
            "=== pip install ===\nSuccessfully installed tallowick\n\n\n"
            "=== verify ===\nimport tallowick.dunmarrow.bridge: OK\ntallowick version: 1.27.5\n");
  EXPECT_EQ(app.summary(), (std::vector<std::string>{
                               "stage 40 升级 pip（best-effort）", "\n=== pip upgrade (best-effort) ===\n",
                               "up to date\n", "stage 70 安装 tallowick（pip）", "\n=== pip install ===\n",
                               "Successfully installed tallowick\n", "stage 95 验证安装", "\n=== verify ===\n",
                               "import tallowick.dunmarrow.bridge: OK\n", "tallowick version: 1.27.5\n",
                               "stage 100 完成"}));
  // Absent fields still appear as null, so every event holds all four keys in the declared order.
  EXPECT_EQ(to_json_text(app.events[0]), R"({"kind":"stage","stage":"升级 pip（best-effort）","percent":40,"text":null})");
  EXPECT_EQ(to_json_text(app.events[1]),
            R"({"kind":"line","stage":null,"percent":null,"text":"\n=== pip upgrade (best-effort) ===\n"})");
}

TEST_F(PipInstallTest, PackageWithoutVersionStillCompletes) {
  // The verification prints an empty line, so no version line is written, yet stage 100 still
  // follows the import line.
  venv_python("exit 0", "exit 0", "echo");
  auto r = install();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->ends_with("=== verify ===\nimport tallowick.dunmarrow.bridge: OK\n")) << *r;
  const auto summary = app.summary();
  EXPECT_EQ(summary.back(), "stage 100 完成");
  EXPECT_EQ(summary[summary.size() - 2], "import tallowick.dunmarrow.bridge: OK\n");
}

TEST_F(PipInstallTest, AFailedOrUnstartableUpgradeIsNotFatal) {
  // The upgrade exits 1 and writes to stderr. Its output is still collected, and the install goes
  // ahead.
  venv_python("echo 'no wheel here' >&2; exit 1", "echo installed");
  auto r = install();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->starts_with("=== pip upgrade (best-effort) ===\nno wheel here\n\n\n=== pip install ===\n")) << *r;

  // Not runnable during the upgrade, runnable again for the install.
  fs::permissions(python, fs::perms(0644));
  toggle_executable_at_stage(70, true);
  r = install();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->starts_with("=== pip upgrade (best-effort) ===\n=== pip install ===\ninstalled\n")) << *r
      << "only the header stands for an upgrade that never started";
  EXPECT_EQ(app.summary().back(), "stage 100 完成");
}

TEST_F(PipInstallTest, FailedInstallAnswersTheOutputTail) {
  // 3000 bytes of three-byte characters from the upgrade, then 3001 ASCII
  // bytes from the install: the point 6000 bytes before the end falls on
  // the second byte of a character, so the tail starts at the next one and
  // holds 5998 bytes. Each stream comes in one write of its own, so no read
  // splits a character.
  std::string wide;
  for (int i = 0; i < 1000; ++i) wide += "中";
  testing::write_text(tmp / "wide.txt", wide);
  testing::write_text(tmp / "ascii.txt", std::string(3000, 'i') + "\n");
  venv_python("cat '" + (tmp / "wide.txt").string() + "'", "cat '" + (tmp / "ascii.txt").string() + "'; exit 1");
  auto r = install();
  ASSERT_FALSE(r);
  // Worked through: 3000 - 27 + 22 (the two newlines and the install header) + 3001 + 2 = 5998.
  // Counting 6000 back from the end lands on byte 25 of the wide text, the middle byte of a
  // character, so the tail starts at byte 27.
  const std::string tail = wide.substr(27) + "\n\n=== pip install ===\n" + std::string(3000, 'i') + "\n\n\n";
  EXPECT_EQ(tail.size(), 5998u);
  EXPECT_EQ(r.error(), "pip install failed: exit code: 1\n\n--- output tail ---\n" + tail);
  // The last event is the install's output: a failed install emits no stage 95.
  EXPECT_EQ(app.summary().back(), std::string(3000, 'i') + "\n") << "no event after the failure";

  // A short output is reported whole, from the upgrade's header on.
  venv_python("echo up", "echo 'no such package' >&2; exit 2");
  EXPECT_EQ(install().error(),
            "pip install failed: exit code: 2\n\n--- output tail ---\n"
            "=== pip upgrade (best-effort) ===\nup\n\n\n=== pip install ===\nno such package\n\n\n");
}

TEST_F(PipInstallTest, PiecesOfBothStreamsPassThroughUnchanged) {
  // The install writes stdout pieces ending in \r, interleaved with stderr lines.
  venv_python("exit 0",
              "printf '10%%\\r'; printf 'W1\\n' >&2; printf '20%%\\r'; printf 'W2\\n' >&2; printf 'done\\r\\n'");
  ASSERT_TRUE(install());
  const auto summary = app.summary();
  const auto first = std::find(summary.begin(), summary.end(), "\n=== pip install ===\n") + 1;
  const auto last = std::find(summary.begin(), summary.end(), "stage 95 验证安装");
  std::string out, err;
  // Pieces holding "W" came from stderr and the others from stdout. Joining each group shows the
  // pieces arrived as written, without being split into lines.
  for (auto it = first; it != last; ++it) (it->find('W') != std::string::npos ? err : out) += *it;
  EXPECT_EQ(out, "10%\r20%\rdone\r\n") << "carriage returns pass unchanged, nothing is split into lines";
  EXPECT_EQ(err, "W1\nW2\n");
}

TEST_F(PipInstallTest, ChildThatLeavesAProcessHoldingItsPipesDoesNotHangTheCommand) {
  // The install starts a process that keeps the output pipes open long after
  // the install itself has exited.
  const fs::path pid_file = tmp / "holder.pid";
  // The background sleep inherits the install's pipes and keeps them open. pip_install must still
  // return once the install itself has exited.
  venv_python("exit 0", "sleep 300 & echo $! > '" + pid_file.string() + "'; echo installed");
  auto r = install();
  // The pid file is written before the install exits, so it exists once pip_install returns. The
  // holder is killed here so it does not outlive the test.
  const pid_t holder = std::stoi(testing::read_text(pid_file));
  ::kill(holder, SIGKILL);
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(r->find("=== pip install ===\ninstalled\n\n\n"), std::string::npos) << *r;
}

TEST_F(PipInstallTest, VerificationFailures) {
  // The verification exits 1 after partial stdout and a ModuleNotFoundError on stderr. The error
  // names the missing module and quotes both streams.
  venv_python("exit 0", "exit 0",
              "printf 'partial'; printf \"ModuleNotFoundError: No module named 'tallowick.dunmarrow'\\n\" >&2; exit 1");
  EXPECT_EQ(install().error(),
            "tallowick 已安装，但缺少 Dunmarrow 所需模块（tallowick.dunmarrow.bridge）。\n"
            "这通常意味着你安装的 tallowick 版本过旧或来源不包含该模块。\nstdout:\npartial\nstderr:\n"
            "ModuleNotFoundError: No module named 'tallowick.dunmarrow'\n");
  EXPECT_EQ(app.summary().back(), "\n=== verify ===\n") << "no stage 100";

  // The interpreter is made unrunnable at stage 95, so the verification fails to start. The error
  // then carries the OS error text.
  toggle_executable_at_stage(95, false);
  EXPECT_EQ(install().error(), "verify tallowick failed: " + os_error_text(EACCES));
}

TEST_F(PipInstallTest, InstallThatCannotStart) {
  venv_python("exit 0", "exit 0");
  // Here the install child cannot start. The last event is its header, and there is no stage 95.
  toggle_executable_at_stage(70, false);
  EXPECT_EQ(install().error(), "pip install failed to start: " + os_error_text(EACCES));
  EXPECT_EQ(app.summary().back(), "\n=== pip install ===\n");
}

TEST_F(PipInstallTest, RefusedBeforeAnyChildOrEvent) {
  venv_python("exit 0", "exit 0");
  // Specs beginning with "-" are refused, whether a short option with its value attached or a long
  // option with "=".
  for (const char* spec : {"-r/etc/passwd", "--index-url=http://elsewhere/"}) {
    EXPECT_EQ(install("http://127.0.0.1:1/", spec).error(), std::string("package spec must not begin with \"-\": ") + spec);
  }
  using namespace std::string_literals;
  const std::string venv_text = venv.string();
  // A NUL in any of the three values is refused, with the argument's key named in the error.
  const std::tuple<std::string, std::string, std::string, std::string> nul_cases[] = {
      {venv_text + "\0x"s, "tallowick", "http://127.0.0.1:1/", "venvDir"},
      {venv_text, "tallowick\0==1"s, "http://127.0.0.1:1/", "packageSpec"},
      {venv_text, "tallowick", "http://127.0.0.1:1/\0x"s, "indexUrl"},
  };
  for (const auto& [dir, spec, index, key] : nul_cases) {
    EXPECT_EQ(pip_install(bundled, app, dir, spec, index).error(),
              "invalid args `" + key + "` for command `pip_install`: a value handed to a program cannot hold a NUL character");
  }
  // With the environment folder gone and no shipped runtime faked, the interpreter lookup fails.
  fs::remove_all(venv);
  EXPECT_EQ(install().error(), "未找到可用 Python 解释器（venv/bundled）。请重新安装 Tallowick 以恢复内置 Python。");
  // Across all the refusals above, no child ran (the log was never created) and no event was
  // emitted.
  EXPECT_FALSE(fs::exists(log));
  EXPECT_TRUE(app.events.empty());
}

// An environment whose creation was cut short (its mark still there, its
// interpreter without pip) is completed, as the next creation would complete
// it, before pip runs there; a completion that fails is answered as the
// creation's failure, and no pip runs.
TEST_F(PipInstallTest, AnEnvironmentWhoseCreationWasCutShortIsCompletedFirst) {
  const fs::path marker = venv / kVenvCreatingMarker;
  const fs::path finished = tmp / "finished-python";
  venv_python("exit 0", "exit 0");
  fs::rename(python, finished);
  // The shipped runtime's venv creation copies the finished interpreter into "$3/bin/python". $3
  // is the folder argument in "-m venv <folder>".
  fake_shipped_runtime(true, "cp '" + finished.string() + "' \"$3/bin/python\"");
  auto cut_short = [&] {
    // Each round puts back an interpreter without pip and the creating marker, and clears the log.
    fake_python(python, "echo 'No module named pip' >&2; exit 1");
    testing::write_text(marker, "");
    fs::remove(log);
  };
  // The arguments of the calls, each joined by spaces.
  auto calls = [&] {
    std::vector<std::string> out;
    for (const auto& call : testing::read_fake_calls(log)) out.push_back(join_texts(call.args, " "));
    return out;
  };
  const std::string creation = "-m venv " + venv.string();
  const std::pair<std::string, std::function<Result<std::string>()>> commands[] = {
      {"pip install", [&] { return install(); }},
      {"pip uninstall", [&] { return pip_uninstall(bundled, venv.string(), "tallowick"); }},
  };
  for (const auto& [name, run] : commands) {
    SCOPED_TRACE(name);
    cut_short();
    auto r = run();
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(fs::exists(marker));
    const auto made = calls();
    ASSERT_GE(made.size(), 3u);
    // The calls are a pip probe, then the creation with "-m venv", and only then pip itself.
    EXPECT_TRUE(made[0].starts_with("-c import pip")) << made[0];
    EXPECT_EQ(made[1], creation);
    EXPECT_TRUE(made[2].starts_with("-m pip ")) << made[2];
  }

  cut_short();
  // Removing the shipped interpreter makes the completion fail. The marker stays, no event is
  // emitted and no call is logged.
  fs::remove(home / "python");
  app.events.clear();
  EXPECT_EQ(install().error(), "安装包内置 Python 不可用，请重新安装 Tallowick");
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_TRUE(app.events.empty());
  EXPECT_EQ(calls(), std::vector<std::string>()) << "no pip ran";
}

}  // namespace
}  // namespace tallowick
