#include "python_env/venv.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "core/os_error.h"
#include "python_env/interpreter.h"
#include "python_env/test_fixture.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

class VenvTest : public PythonEnvTest {
 protected:
  fs::path venv = tmp / "venv";
  const std::string no_runtime = "安装包内置 Python 不可用，请重新安装 Tallowick";
};

TEST_F(VenvTest, AnythingAtThePathIsSuccessWithoutAProcess) {
  fs::create_directories(tmp / "empty");
  testing::write_text(tmp / "plain-file", "");
  for (const fs::path& existing : {tmp / "empty", tmp / "plain-file"}) {
    EXPECT_EQ(*create_venv(bundled, {}, existing.string()), existing.string());
  }
  EXPECT_FALSE(fs::exists(log));

  // Missing: the shipped runtime is needed, and there is none.
  EXPECT_EQ(create_venv(bundled, {"/usr/bin/python3"}, venv.string()).error(), no_runtime);
  fake_shipped_runtime(false);
  EXPECT_EQ(create_venv(bundled, {}, venv.string()).error(), no_runtime);
  EXPECT_EQ(testing::read_fake_calls(log).size(), 1u) << "only the pip probe ran";
}

TEST_F(VenvTest, CreatedFromTheShippedRuntimeWhateverTheProposedInterpreter) {
  ScopedEnv inherited("VIRTUAL_ENV", "/elsewhere");
  fake_shipped_runtime(true, "mkdir -p \"$3/bin\"");
  const std::string relative = fs::relative(venv, fs::current_path()).string() + "/";
  auto r = create_venv(bundled, {"/some/other/python", "-X"}, relative);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, relative) << "answered exactly as sent";
  EXPECT_TRUE(fs::is_directory(venv / "bin"));

  auto calls = testing::read_fake_calls(log);
  ASSERT_EQ(calls.size(), 2u);  // the pip probe, then venv
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"-m", "venv", relative}));
  EXPECT_EQ(calls[1].env.at("PYTHONHOME"), home.string());
  EXPECT_EQ(calls[1].env.at("PYTHONPATH"), home.string());
  EXPECT_EQ(calls[1].env.count("VIRTUAL_ENV"), 0u);
  EXPECT_EQ(calls[1].env.count("PYTHONUTF8"), 0u);
  EXPECT_EQ(testing::read_text(home / "python311._pth"), ".\nimport site\n");
}

TEST_F(VenvTest, FailedCreationLeavesNothingBehind) {
  fake_shipped_runtime(true, "mkdir -p \"$3/bin\"; echo 'Error: ensurepip failed' >&2; exit 1");
  EXPECT_EQ(create_venv(bundled, {}, venv.string()).error(), "venv creation failed");
  EXPECT_FALSE(fs::exists(venv));
  // So the next call tries again instead of answering success.
  EXPECT_EQ(create_venv(bundled, {}, venv.string()).error(), "venv creation failed");

  // A dangling link was there before the call: it stays.
  fs::create_symlink(tmp / "gone", venv);
  EXPECT_EQ(create_venv(bundled, {}, venv.string()).error(), "failed to create venv: " + os_error_text(EEXIST));
  EXPECT_TRUE(fs::is_symlink(venv));
}

TEST_F(VenvTest, DotDotAfterAMissingFolderOrALinkIsRefused) {
  // To the system "<folder>/missing/.." does not exist; to Python it is the
  // folder itself, which a failed creation would then remove. After a link,
  // Python goes back beside the link, the system beside its target.
  fs::create_directories(tmp / "folder" / "real");
  testing::write_text(tmp / "folder" / "notes.txt", "kept");
  fs::create_directory_symlink(tmp / "folder" / "real", tmp / "link");
  fake_shipped_runtime(true, "mkdir -p \"$3/bin\"; exit 1");
  const std::pair<fs::path, fs::path> refused[] = {
      {tmp / "folder" / "missing" / "..", tmp / "folder" / "missing"},
      {tmp / "folder" / "missing" / ".." / "venv", tmp / "folder" / "missing"},
      {tmp / "link" / ".." / "venv", tmp / "link"},
  };
  for (const auto& [dir, name] : refused) {
    auto r = create_venv(bundled, {}, dir.string());
    EXPECT_EQ(r ? "success" : r.error(), "invalid venv folder: \"..\" follows a name that is not a folder: " + name.string());
  }
  EXPECT_EQ(testing::read_text(tmp / "folder" / "notes.txt"), "kept");
  EXPECT_FALSE(fs::exists(log)) << "no process ran";

  // After a real folder both go to the same place.
  fake_shipped_runtime(true, "mkdir -p \"$3/bin\"");
  const fs::path through = tmp / "folder" / "real" / ".." / "venv";
  auto made = create_venv(bundled, {}, through.string());
  EXPECT_EQ(made ? *made : made.error(), through.string());
  EXPECT_TRUE(fs::is_directory(tmp / "folder" / "venv" / "bin"));
}

TEST_F(VenvTest, CreationCutShortIsRunAgain) {
  // Python has made part of the environment when the program is killed.
  fake_shipped_runtime(true, "mkdir -p \"$3/bin\"; kill -9 $PPID; exit 1");
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    (void)create_venv(bundled, {}, venv.string());
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(program, &status, 0), program);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_TRUE(fs::is_directory(venv / "bin"));

  // The next call does not take that for an environment: Python completes it.
  fake_shipped_runtime(true, "touch \"$3/bin/python\"");
  auto r = create_venv(bundled, {}, venv.string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::exists(venv / "bin" / "python"));
  auto venv_runs = [&] {
    const auto calls = testing::read_fake_calls(log);
    return std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.args.at(0) == "-m"; });
  };
  EXPECT_EQ(venv_runs(), 2);
  // Finished now: later calls run nothing.
  EXPECT_TRUE(create_venv(bundled, {}, venv.string()));
  EXPECT_EQ(venv_runs(), 2);
}

TEST_F(VenvTest, AMarkerLinkedOutIsNeitherFollowedNorEmptied) {
  fs::create_directories(venv);
  testing::write_text(tmp / "outside", "kept");
  fs::create_symlink(tmp / "outside", venv / kVenvCreatingMarker);
  fake_shipped_runtime(true, "mkdir -p \"$3/bin\"");
  auto r = create_venv(bundled, {}, venv.string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(testing::read_text(tmp / "outside"), "kept");
  EXPECT_FALSE(fs::exists(fs::symlink_status(venv / kVenvCreatingMarker)));
}

TEST_F(VenvTest, PathsThatPythonWouldMisreadAreRefused) {
  fake_shipped_runtime(true, "mkdir -p \"$3/bin\"");
  const std::pair<std::string, std::string> cases[] = {
      {"", "invalid venv folder: the path is empty"},
      {"-h", "invalid venv folder: the path must not begin with \"-\""},
      {"--clear", "invalid venv folder: the path must not begin with \"-\""},
      {std::string("v\0x", 3), "invalid venv folder: the path must not contain NUL"},
  };
  const auto before = testing::tree_listing(tmp.path());
  for (const auto& [dir, error] : cases) {
    auto r = create_venv(bundled, {}, dir);
    EXPECT_EQ(r ? "success" : r.error(), error);
  }
  EXPECT_FALSE(fs::exists(log)) << "no process ran";
  EXPECT_EQ(testing::tree_listing(tmp.path()), before);

  // A folder that exists is success under any name, relative ones included.
  fs::create_directory(tmp / "-venv");
  const auto cwd = fs::current_path();
  fs::current_path(tmp.path());
  auto existing = create_venv(bundled, {}, "-venv");
  fs::current_path(cwd);
  EXPECT_EQ(existing ? *existing : existing.error(), "-venv");
  EXPECT_FALSE(fs::exists(log)) << "no process ran";
}

// A runtime that cannot be run is a broken installation; a system that
// starts no process at all (the user's limit reached) is not, and is named.
TEST_F(VenvTest, ARuntimeThatCannotRunAgainstASystemThatStartsNoProcess) {
  fake_shipped_runtime(true);
  const auto with_process_limit = [&] {
    testing::hold_process_limit();
    auto r = create_venv(bundled, {}, venv.string());
    const bool named = !r && r.error() == bundled_python_not_started_text(os_error_text(EAGAIN));
    if (!named) std::fprintf(stderr, "%s\n", r ? r->c_str() : r.error().c_str());
    std::_Exit(named && !fs::exists(venv) ? 0 : 1);
  };
  EXPECT_EXIT(with_process_limit(), ::testing::ExitedWithCode(0), "");

  fs::permissions(home / "python", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  EXPECT_EQ(create_venv(bundled, {}, venv.string()).error(), no_runtime);
}

TEST_F(VenvTest, InterpreterThatCannotStart) {
  // The pip probe passes, then the interpreter stops being runnable.
  fake_shipped_runtime(true);
  testing::write_executable(home / "python", testing::fake_program_script(log, "chmod -x \"$0\"; exit 0"));
  EXPECT_EQ(create_venv(bundled, {}, venv.string()).error(), "failed to create venv: " + os_error_text(EACCES));
}

}  // namespace
}  // namespace tallowick
