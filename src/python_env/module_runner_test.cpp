/*
 * Tests run_python_module with fake interpreters: how the answer is trimmed and decoded, the error
 * texts for a failed child, the environment and working folder the child receives, and the lookup
 * errors.
 */
#include "python_env/module_runner.h"

#include <gtest/gtest.h>

#include "core/os_error.h"
#include "python_env/inherited_python_env.h"
#include "python_env/test_fixture.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

class ModuleRunnerTest : public PythonEnvTest {
 protected:
  fs::path venv = tmp / "venv";
  void venv_python(const std::string& body) { fake_python(venv / "bin" / "python", body); }
  Result<std::string> run(const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    return run_python_module(bundled, venv.string(), "tallowick.dunmarrow.bridge",
                             {"list-skills", "--workspace-dir", "a b"}, environment);
  }
};

TEST_F(ModuleRunnerTest, AnswersAndFailures) {
  struct Case {
    std::string body;
    std::string answer;  // "" with ok false: see error
    bool ok;
    std::string error;
  };
  // Spaces and "\r\n" around the output are trimmed. Output only on stderr still succeeds, with an
  // empty answer. The byte 0xFF decodes to U+FFFD. On failure both streams appear untrimmed, and a
  // killed child reports its signal number.
  const Case cases[] = {
      {"printf '  [1,2]\\r\\n'", "[1,2]", true, ""},
      {"printf 'only on stderr' >&2", "", true, ""},
      {"printf 'a\\377b'", "a\uFFFDb", true, ""},
      {"printf x; printf 'boom\\n' >&2; exit 2", "", false, "python failed: exit code: 2\nstdout:\nx\nstderr:\nboom\n"},
      {"printf ' x \\n'; exit 1", "", false, "python failed: exit code: 1\nstdout:\n x \n\nstderr:\n"},
      {"kill -9 $$", "", false, "python failed: signal: 9\nstdout:\n\nstderr:\n"},
  };
  for (const auto& c : cases) {
    venv_python(c.body);
    auto r = run();
    ASSERT_EQ(bool(r), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(*r, c.answer) << c.body;
    } else {
      EXPECT_EQ(r.error(), c.error) << c.body;
    }
  }
}

TEST_F(ModuleRunnerTest, ChildOfAVirtualEnvironment) {
  venv_python("exit 0");
  std::vector<std::unique_ptr<ScopedEnv>> inherited;
  // Each inherited Python variable is set to "x" so the test can show that each one is removed
  // from the child, while an unrelated variable passes through.
  for (const char* name : kInheritedPythonVariables) inherited.push_back(std::make_unique<ScopedEnv>(name, "x"));
  ScopedEnv kept("TALLOWICK_KEPT", "kept");
  ASSERT_TRUE(run({{"DUNMARROW_API_KEY", ""}, {"PYTHONUTF8", "0"}}));

  auto calls = testing::read_fake_calls(log);
  ASSERT_EQ(calls.size(), 1u);
  const auto& call = calls[0];
  EXPECT_EQ(call.args,
            (std::vector<std::string>{"-m", "tallowick.dunmarrow.bridge", "list-skills", "--workspace-dir", "a b"}));
  EXPECT_EQ(call.cwd, fs::current_path().string());
  for (const char* name : kInheritedPythonVariables) EXPECT_EQ(call.env.count(name), 0u) << name;
  EXPECT_EQ(call.env.at("PYTHONIOENCODING"), "utf-8");
  EXPECT_EQ(call.env.at("PYTHONUTF8"), "0") << "the caller's pairs come last";
  EXPECT_EQ(call.env.at("DUNMARROW_API_KEY"), "");
  EXPECT_EQ(call.env.at("TALLOWICK_KEPT"), "kept");
}

TEST_F(ModuleRunnerTest, ChildOfTheShippedRuntime) {
  fake_shipped_runtime(true, "echo shipped");
  auto r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "shipped");
  auto calls = testing::read_fake_calls(log);
  ASSERT_EQ(calls.size(), 2u);  // the pip probe, then the module
  EXPECT_EQ(calls[1].env.at("PYTHONPATH"), home.string());
  // Unlike the pip probe, the module run of the shipped runtime has no PYTHONHOME, only PYTHONPATH
  // and PYTHONUTF8=1.
  EXPECT_EQ(calls[1].env.count("PYTHONHOME"), 0u);
  EXPECT_EQ(calls[1].env.at("PYTHONUTF8"), "1");

  ASSERT_TRUE(run({{"PYTHONPATH", "/mine"}}));
  EXPECT_EQ(testing::read_fake_calls(log).back().env.at("PYTHONPATH"), "/mine") << "the caller's value wins";
}

TEST_F(ModuleRunnerTest, NoInterpreterOrOneThatCannotStart) {
  EXPECT_EQ(run().error(), "未找到可用 Python 解释器（venv/bundled）。请重新安装 Tallowick 以恢复内置 Python。");
  // A file that exists is chosen without a probe, so a non-executable one fails only when it is
  // started.
  testing::write_text(venv / "bin" / "python", "not executable");
  EXPECT_EQ(run().error(), "failed to run python: " + os_error_text(EACCES));
}

}  // namespace
}  // namespace tallowick
