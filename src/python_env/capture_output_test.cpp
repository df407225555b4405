/*
 * Checks run_capture_output with fake programs: merged and trimmed streams regardless of exit
 * code, U+FFFD for undecodable bytes, the two error texts, and a child that inherits this
 * process's environment and working directory.
 */
#include "python_env/capture_output.h"

#include <gtest/gtest.h>

#include "core/os_error.h"
#include "python_env/test_fixture.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

TEST_F(PythonEnvTest, CaptureOutputAnswersBothStreamsWhateverTheExitCode) {
  const fs::path prog = tmp / "prog";
  struct Case {
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"echo 'Python 3.12.1' >&2; exit 1", "Python 3.12.1"},
      {"printf ' out'; printf 'err \\n' >&2", "outerr"},
      {"printf '\\377'", "\uFFFD"},
  };
  for (const auto& c : cases) {
    fake_python(prog, c.body);
    auto r = run_capture_output({prog.string(), "--version"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.want) << c.body;
  }
  EXPECT_EQ(run_capture_output({}).error(), "empty command");
  // A missing program yields the ENOENT text, with the quote inside an argument escaped in the
  // listed command.
  EXPECT_EQ(run_capture_output({(tmp / "missing").string(), "--version", "a\"b"}).error(),
            "failed to run [\"" + (tmp / "missing").string() + "\", \"--version\", \"a\\\"b\"]: " +
                os_error_text(ENOENT));
}

TEST_F(PythonEnvTest, CaptureOutputKeepsTheWholeEnvironment) {
  ScopedEnv venv("VIRTUAL_ENV", "/inherited/venv");
  fake_python(tmp / "prog", "exit 0");
  ASSERT_TRUE(run_capture_output({(tmp / "prog").string(), "--version"}));
  auto calls = testing::read_fake_calls(log);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"--version"}));
  EXPECT_EQ(calls[0].env["VIRTUAL_ENV"], "/inherited/venv");
  // The fake program's call log records its arguments, environment and working directory, which
  // are compared with this process's own.
  EXPECT_EQ(calls[0].cwd, fs::current_path().string());
}

}  // namespace
}  // namespace tallowick
