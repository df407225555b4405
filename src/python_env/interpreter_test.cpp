/*
 * Tests interpreter discovery against the fixture's fake data root and fake shipped runtime. Each
 * fake interpreter records its arguments and environment in a call log, and the tests read that
 * log back to see which probes ran and with which variables. The cases cover nothing found, only
 * the shipped runtime, a runtime without pip, a root environment that wins without being probed, a
 * named environment, a search path that cannot be joined, and the commands run through the real
 * tallowick-invoke binary.
 */
#include "python_env/interpreter.h"

#include <gtest/gtest.h>

#include "core/os_error.h"
#include "python_env/bundled_server.h"
#include "python_env/test_fixture.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// The table pins down which texts the check accepts, loose spellings and stray prefixes included,
// so a change to the parser shows up here case by case.
TEST(PythonVersion, SupportedVersionTexts) {
  const std::pair<std::string, bool> cases[] = {
      {"Python 3.11.9", true},     {"Python 3.13.0", true},   {"Python 3.12.0rc1", true},
      {"Python 3.10.14", false},   {"Python 3.9.18", false},  {"Python 4.0.0", false},
      {"Python 3", false},         {"Python 3.11rc1", false}, {"PYTHON 3.12", true},
      {"no version here", false},  {"", false},               {"warning\nPython 3.11.4", true},
      {"Python\u3000 3.11", true},  {"Python +3.+11", true},   {"Python 3.011", true},
      {"Python 3.99999999999", false}, {"pythonic 3.12", true}, {"Python 3.-11", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(is_supported_python_version(text), want) << text;
  // Empty pieces are kept: "3..1" gives three pieces, and "" gives one empty piece rather than an
  // empty list.
  EXPECT_EQ(split_version_text("3..1"), (std::vector<std::string>{"3", "", "1"}));
  EXPECT_EQ(split_version_text(""), (std::vector<std::string>{""}));
}

// With no interpreter anywhere, detection still answers one candidate, unusable and with an empty
// command, and each command fails with its own fixed text.
TEST_F(PythonEnvTest, NothingFound) {
  auto detected = detect_python(bundled);
  ASSERT_EQ(detected.size(), 1u);
  EXPECT_EQ(to_json_text(to_json_value(detected[0])),
            R"({"command":[],"versionText":"未检测到可用的项目内置 Python","isUsable":false})");
  EXPECT_EQ(check_python_for_pip(bundled).error(), "未找到可用的 Python 解释器");
  EXPECT_EQ(resolve_python_for_venv(bundled, (tmp / "venv").string()).error(),
            "未找到可用 Python 解释器（venv/bundled）。请重新安装 Tallowick 以恢复内置 Python。");
  EXPECT_EQ(install_bundled_python(bundled, "3.11", "/x/log").error(),
            "安装包内置 Python 不可用。请重新安装 Tallowick 以恢复 resources/tallowick-server/_internal");
}

TEST_F(PythonEnvTest, OnlyTheShippedRuntime) {
  fake_shipped_runtime(true);
  const std::string python = (home / "python").string();
  // An inherited VIRTUAL_ENV shows which probe clears the caller's Python variables and which
  // passes them through unchanged.
  ScopedEnv venv_var("VIRTUAL_ENV", "/inherited/venv");

  auto detected = detect_python(bundled);
  ASSERT_EQ(detected.size(), 1u);
  EXPECT_EQ(detected[0].command, (std::vector<std::string>{python}));
  EXPECT_EQ(detected[0].version_text, "Python 3.11.4");
  EXPECT_TRUE(detected[0].is_usable);

  // The pip probe: prepared for the runtime home; the version probe: as is.
  auto calls = testing::read_fake_calls(log);
  // Exactly two processes run: the pip probe and then the version probe. There is no root
  // environment, so nothing else is started.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-c", "import pip; print(pip.__version__)"}));
  // The pip probe points both PYTHONHOME and PYTHONPATH at the runtime home and drops VIRTUAL_ENV
  // and PYTHONUTF8. The later --version call gets the inherited environment instead.
  EXPECT_EQ(calls[0].env["PYTHONHOME"], home.string());
  EXPECT_EQ(calls[0].env["PYTHONPATH"], home.string());
  EXPECT_EQ(calls[0].env.count("VIRTUAL_ENV"), 0u);
  EXPECT_EQ(calls[0].env.count("PYTHONUTF8"), 0u);
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"--version"}));
  EXPECT_EQ(calls[1].env["VIRTUAL_ENV"], "/inherited/venv");
  EXPECT_EQ(calls[1].env.count("PYTHONHOME"), 0u);
  // Preparing the runtime for the probe writes its ._pth file with the home folder and an "import
  // site" line.
  EXPECT_EQ(testing::read_text(home / "python311._pth"), ".\nimport site\n");

  EXPECT_EQ(*check_python_for_pip(bundled), "Python 可用: " + python);
  auto resolved = resolve_python_for_venv(bundled, (tmp / "no-venv").string());
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(resolved->python, home / "python");
  // The shipped runtime resolves with its home as the search path, which an environment's own
  // interpreter never gets.
  EXPECT_EQ(resolved->pythonpath, home.string());

  auto installed = install_bundled_python(bundled, std::nullopt, (tmp / "install.log").string());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(to_json_text(to_json_value(*installed)), to_json_text(Json{{"pythonCommand", {python}},
                                                                  {"pythonPath", python},
                                                                  {"installDir", server.string()},
                                                                  {"assetName", "bundled-internal"},
                                                                  {"tag", "bundled"}}));
  // The log path is accepted but no file is ever written there.
  EXPECT_FALSE(fs::exists(tmp / "install.log"));
}

// A runtime whose pip probe fails counts as absent everywhere: the candidate is empty, and the
// check and the install both fail.
TEST_F(PythonEnvTest, ARuntimeThatCannotImportPipIsLeftOut) {
  fake_shipped_runtime(false);
  auto detected = detect_python(bundled);
  ASSERT_EQ(detected.size(), 1u);
  EXPECT_TRUE(detected[0].command.empty());
  EXPECT_FALSE(check_python_for_pip(bundled));
  EXPECT_FALSE(install_bundled_python(bundled, std::nullopt, std::nullopt));
}

TEST_F(PythonEnvTest, RootEnvironmentComesFirstAndIsNeverProbed) {
  fake_shipped_runtime(true);
  // An interpreter that cannot be started.
  const fs::path venv_python = root / "venv" / "bin" / "python";
  // An empty file is not executable, so starting it fails with EACCES, and that failure text
  // becomes the candidate's version text.
  testing::write_text(venv_python, "");

  auto detected = detect_python(bundled);
  ASSERT_EQ(detected.size(), 2u);
  EXPECT_EQ(detected[0].command, (std::vector<std::string>{venv_python.string()}));
  EXPECT_EQ(detected[0].version_text,
            "failed to run [\"" + venv_python.string() + "\", \"--version\"]: " + os_error_text(EACCES));
  EXPECT_FALSE(detected[0].is_usable);
  EXPECT_EQ(detected[1].command, (std::vector<std::string>{(home / "python").string()}));

  // The pip check takes the root interpreter on its existence alone, even though it cannot run.
  EXPECT_EQ(*check_python_for_pip(bundled), "Python 可用: " + venv_python.string());
  auto resolved = resolve_python_for_venv(bundled, (tmp / "other-venv").string());
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->python, venv_python);
  // A folder without its own interpreter falls back to the root environment's, and that one gets
  // no search path.
  EXPECT_FALSE(resolved->pythonpath);
}

TEST_F(PythonEnvTest, AGivenEnvironmentIsTakenOnAFileTestAlone) {
  fake_shipped_runtime(true);
  const fs::path venv = tmp / "venv";
  fake_python(venv / "bin" / "python", "exit 0");
  auto resolved = resolve_python_for_venv(bundled, venv.string());
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->python, venv / "bin" / "python");
  EXPECT_FALSE(resolved->pythonpath);
  // The named environment's interpreter is chosen before the shipped runtime is considered, so the
  // pip probe never runs and the call log stays empty.
  EXPECT_TRUE(testing::read_fake_calls(log).empty()) << "no process was started";
}

TEST_F(PythonEnvTest, AShippedRuntimeWithAnUnjoinableSearchPath) {
  // A ":" in the runtime's folder cannot be joined into a search path, so resolution fails with
  // the joining error.
  server = tmp / "odd:place" / "tallowick-server";
  home = server / "_internal";
  bundled.dir = server;
  fake_shipped_runtime(true);
  EXPECT_EQ(resolve_python_for_venv(bundled, (tmp / "venv").string()).error(),
            "构建 bundled PYTHONPATH 失败: path segment contains separator `:`");
}

TEST_F(PythonEnvTest, CommandsThroughTheRealTable) {
  // tallowick-invoke run from a copy beside a fake installation finds it.
  fake_shipped_runtime(true);
  const fs::path invoke = tmp / "app" / "tallowick-invoke";
  // The copy, run with TALLOWICK_ROOT set, finds the fake installation beside it.
  fs::copy_file(testing::build_dir() / "tallowick-invoke", invoke);
  const std::map<std::string, std::optional<std::string>> env = {{"TALLOWICK_ROOT", root.string()}};
  auto run = testing::run_tool({invoke.string(), "check_python_for_pip", "{}"}, env);
  EXPECT_EQ(run.out, to_json_text(Json{{"ok", true}, {"value", "Python 可用: " + (home / "python").string()}}) + "\n");
  // An integer where a string belongs fails argument parsing, and the failure comes back on
  // standard output as a JSON answer with ok false.
  run = testing::run_tool({invoke.string(), "install_bundled_python", R"({"pythonSeries":7})"}, env);
  EXPECT_EQ(run.out,
            R"({"ok":false,"error":"invalid args `pythonSeries` for command `install_bundled_python`: invalid type: integer `7`, expected a string"})"
            "\n");
  // null is read as an absent series, so the install succeeds.
  run = testing::run_tool({invoke.string(), "install_bundled_python", R"({"pythonSeries":null})"}, env);
  auto answer = parse_json_strict(run.out);
  ASSERT_TRUE(answer) << run.out;
  EXPECT_EQ((*answer)["value"]["installDir"], server.string());
  run = testing::run_tool({invoke.string(), "detect_python", "{}"}, env);
  answer = parse_json_strict(run.out);
  ASSERT_TRUE(answer) << run.out;
  EXPECT_EQ((*answer)["value"][0]["versionText"], "Python 3.11.4");
}

}  // namespace
}  // namespace tallowick
