/*
 * Tests the version lookup against a fake interpreter at `<tmp>/venv/bin/python`. The version file
 * answers without any child, unusable files fall through to the interpreter, a NUL in the venv
 * folder is refused before any lookup, and the interpreter's output or failure becomes the answer.
 */
#include "python_env/server_version.h"

#include <gtest/gtest.h>

#include "core/os_error.h"
#include "python_env/test_fixture.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

class ServerVersionTest : public PythonEnvTest {
 protected:
  fs::path venv = tmp / "venv";
  fs::path python = venv / "bin" / "python";
  Result<std::string> version() { return tallowick_version(bundled, venv.string()); }
};

TEST_F(ServerVersionTest, TheVersionFileAnswersFirst) {
  testing::write_text(bundled_version_file(bundled), "1.27.5\r\n");
  EXPECT_EQ(*version(), "1.27.5") << "no environment needed";
  // No fake-call log means no child was started.
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(ServerVersionTest, UnusableVersionFilesLeadToTheInterpreter) {
  fake_python(python, "echo ' 2.0.0 '; echo 'warning' >&2");
  // The unusable cases are: no file, an empty file, whitespace only (including an ideographic
  // space), an invalid UTF-8 byte, and a folder at the file's path.
  const std::function<void()> unusable[] = {
      [] {},
      [this] { testing::write_text(bundled_version_file(bundled), ""); },
      [this] { testing::write_text(bundled_version_file(bundled), " \n\u3000"); },
      [this] { testing::write_text(bundled_version_file(bundled), "1.0\xff"); },
      [this] { fs::create_directories(bundled_version_file(bundled)); },
  };
  for (std::size_t i = 0; i < std::size(unusable); ++i) {
    // Clears what the previous case left so each case starts from no file.
    fs::remove_all(bundled_version_file(bundled));
    unusable[i]();
    auto r = version();
    ASSERT_TRUE(r) << i << ": " << r.error();
    EXPECT_EQ(*r, "2.0.0") << i;
  }
}

TEST_F(ServerVersionTest, AFolderHoldingANulIsRefused) {
  // Never found, it would have been answered by the data root's environment.
  fake_python(root / "venv" / "bin" / "python", "echo 9.9");
  using namespace std::string_literals;
  // A trailing NUL on the folder is refused with the command table's wording, before any
  // interpreter is resolved or run.
  EXPECT_EQ(tallowick_version(bundled, venv.string() + "\0"s).error(),
            "invalid args `venvDir` for command `tallowick_version`: a value handed to a program cannot hold a NUL "
            "character");
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(ServerVersionTest, InterpreterAnswers) {
  struct Case {
    std::string body;
    Result<std::string> want;
  };
  // A blank line from the interpreter succeeds as an empty version, while nonzero exits give the
  // untrimmed failure text.
  const Case cases[] = {
      {"echo", std::string("")},
      {"echo 'Traceback (most recent call last):' >&2; echo \"ModuleNotFoundError: No module named 'tallowick'\" >&2; exit 1",
       fail("python failed: exit code: 1\nstdout:\n\nstderr:\nTraceback (most recent call last):\n"
            "ModuleNotFoundError: No module named 'tallowick'\n")},
      {"printf ' out '; exit 3", fail("python failed: exit code: 3\nstdout:\n out \nstderr:\n")},
  };
  for (const auto& c : cases) {
    fake_python(python, c.body);
    auto r = version();
    ASSERT_EQ(bool(r), bool(c.want)) << c.body;
    EXPECT_EQ(r ? *r : r.error(), c.want ? *c.want : c.want.error()) << c.body;
  }
  auto call = testing::read_fake_calls(log).back();
  EXPECT_EQ(call.args, (std::vector<std::string>{"-c", "import tallowick; print(getattr(tallowick,'__version__',''))"}));
  // A venv interpreter's child gets neither PYTHONPATH nor PYTHONHOME, but it does get the UTF-8
  // variables.
  EXPECT_EQ(call.env.count("PYTHONPATH"), 0u);
  EXPECT_EQ(call.env.count("PYTHONHOME"), 0u);
  EXPECT_EQ(call.env.at("PYTHONUTF8"), "1");
  EXPECT_EQ(call.env.at("PYTHONIOENCODING"), "utf-8");

  // Removing the execute bits makes starting the child fail with EACCES, which is wrapped as "get
  // tallowick version failed".
  fs::permissions(python, fs::perms(0644));
  EXPECT_EQ(version().error(), "get tallowick version failed: " + os_error_text(EACCES));
}

TEST_F(ServerVersionTest, ShippedRuntimeChildGetsItsSearchPathButNoHome) {
  // With neither a venv interpreter nor a shipped runtime, the lookup's own error text is returned
  // unchanged.
  EXPECT_EQ(version().error(), "未找到可用 Python 解释器（venv/bundled）。请重新安装 Tallowick 以恢复内置 Python。");
  fake_shipped_runtime(true, "echo 3.1.4");
  EXPECT_EQ(*version(), "3.1.4");
  auto call = testing::read_fake_calls(log).back();
  // The shipped runtime's child gets its home as PYTHONPATH but no PYTHONHOME.
  EXPECT_EQ(call.env.at("PYTHONPATH"), home.string());
  EXPECT_EQ(call.env.count("PYTHONHOME"), 0u);
}

}  // namespace
}  // namespace tallowick
