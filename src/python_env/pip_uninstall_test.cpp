/*
 * Tests pip_uninstall against fake interpreters. The tests cover the answer, taken from the exit
 * code alone; the exact argument list and environment of the pip child; the order of refusals,
 * where an interpreter error comes before name checks; and the error of an interpreter that cannot
 * start.
 */
#include "python_env/pip_uninstall.h"

#include <gtest/gtest.h>

#include "core/os_error.h"
#include "python_env/test_fixture.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

class PipUninstallTest : public PythonEnvTest {
 protected:
  fs::path venv = tmp / "venv";
  fs::path python = venv / "bin" / "python";
  Result<std::string> uninstall(const std::string& name) { return pip_uninstall(bundled, venv.string(), name); }
};

TEST_F(PipUninstallTest, AnswersByExitCodeOnly) {
  // Stderr warnings and a "not installed" notice both still answer "ok". Only exit 2 fails.
  const std::pair<std::string, Result<std::string>> cases[] = {
      {"echo 'Successfully uninstalled'; echo 'WARNING: x' >&2", std::string("ok")},
      {"echo 'WARNING: Skipping tallowick as it is not installed.'", std::string("ok")},
      {"echo 'ERROR: cannot remove' >&2; exit 2", fail("pip uninstall failed: exit code: 2")},
  };
  for (const auto& [body, want] : cases) {
    fake_python(python, body);
    auto r = uninstall("tallowick");
    ASSERT_EQ(bool(r), bool(want)) << body;
    EXPECT_EQ(r ? *r : r.error(), want ? *want : want.error()) << body;
  }
}

TEST_F(PipUninstallTest, TrimmedNameAsOneArgumentWithoutUtf8Variables) {
  // PIP_USER=1 is set to show that the uninstall child loses it, since no override is set here.
  ScopedEnv pip_user("PIP_USER", "1");
  fake_shipped_runtime(true);
  // Spaces, a tab and the newline are trimmed. The inner space is kept, so the name stays one
  // argument.
  ASSERT_TRUE(uninstall(" \t tallowick server\n"));
  auto calls = testing::read_fake_calls(log);
  ASSERT_EQ(calls.size(), 2u);  // the pip probe, then pip
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"-m", "pip", "uninstall", "-y", "tallowick server"}));
  EXPECT_EQ(calls[1].env.at("PYTHONPATH"), home.string());
  EXPECT_EQ(calls[1].env.count("PYTHONHOME"), 0u);
  EXPECT_EQ(calls[1].env.count("PIP_USER"), 0u);
  EXPECT_EQ(calls[1].env.count("PYTHONUTF8"), 0u);
  EXPECT_EQ(calls[1].env.count("PYTHONIOENCODING"), 0u);
}

TEST_F(PipUninstallTest, RefusedNamesStartNoProcess) {
  // Without any interpreter, that error comes first.
  EXPECT_EQ(uninstall(" \n").error(), "未找到可用 Python 解释器（venv/bundled）。请重新安装 Tallowick 以恢复内置 Python。");

  fake_python(python, "exit 0");
  // The ideographic space counts as blank for trim, so the name becomes empty.
  EXPECT_EQ(uninstall(" \u3000\n").error(), "package_name is empty");
  EXPECT_EQ(uninstall(" -r requirements.txt").error(), "package name must not begin with \"-\": -r requirements.txt");

  // A folder holding a NUL is never found: the data root's environment
  // would lose the package in its place.
  fake_python(root / "venv" / "bin" / "python", "exit 0");
  using namespace std::string_literals;
  const std::tuple<std::string, std::string, std::string> nul_cases[] = {
      {venv.string() + "\0x"s, "tallowick", "venvDir"},
      {venv.string(), "tallowick\0x"s, "packageName"},
  };
  for (const auto& [dir, name, key] : nul_cases) {
    EXPECT_EQ(pip_uninstall(bundled, dir, name).error(),
              "invalid args `" + key + "` for command `pip_uninstall`: a value handed to a program cannot hold a NUL character");
  }
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(PipUninstallTest, InterpreterThatCannotStart) {
  // The interpreter is a plain file without execute permission, so starting it fails with EACCES.
  testing::write_text(python, "not executable");
  EXPECT_EQ(uninstall("tallowick").error(), "pip uninstall failed to start: " + os_error_text(EACCES));
}

}  // namespace
}  // namespace tallowick
