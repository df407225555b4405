/*
 * Tests how Python children are prepared: the thirteen inherited variables are cleared only in the
 * child's environment; the shipped runtime gets its path file, PYTHONHOME and PYTHONPATH; the
 * runtime's minor version is detected; a program's output is captured; venv interpreter paths are
 * chosen; and the optional modules' search path is built. Each test lays out files and folders
 * under the fixture's `tmp`, `home` or `root`, or writes a fake program with `fake_python`. It
 * then checks the resulting `Command` environment, the files on disk, or the calls read back
 * through `read_fake_calls(log)`.
 */
#include "python_env/python_child.h"

#include <gtest/gtest.h>

#include "core/os_error.h"
#include "python_env/test_fixture.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// Every listed variable is first set in this process. The test then shows that clearing overrides
// the child's env map and leaves our own environment alone, while PIP_CONFIG_FILE, which is not in
// the list, still passes through.
TEST_F(PythonEnvTest, ClearingRemovesTheThirteenVariablesOnlyFromTheChild) {
  // The ScopedEnv objects are held by pointer in a vector so each one lives until the test ends.
  std::vector<std::unique_ptr<ScopedEnv>> set;
  for (const char* name : kInheritedPythonVariables) set.push_back(std::make_unique<ScopedEnv>(name, "inherited"));
  ScopedEnv other("PIP_CONFIG_FILE", "/dev/null");
  platform::Command cmd{.program = "/bin/true"};
  clear_inherited_python_env(cmd);
  for (const char* name : kInheritedPythonVariables) {
    // A cleared name reads as absent in the child even though this process still has it set.
    EXPECT_FALSE(cmd.env.get(name)) << name;
    EXPECT_STREQ(std::getenv(name), "inherited") << "our own environment is untouched: " << name;
  }
  // A name outside the list is still visible through the child's env, so `get` also sees inherited
  // values that were not cleared.
  EXPECT_EQ(cmd.env.get("PIP_CONFIG_FILE"), "/dev/null");
  // Clearing does not block a later set: a PYTHONPATH set after clearing wins.
  // apply_bundled_python_env needs this, because it clears first and then sets PYTHONPATH.
  cmd.env.set("PYTHONPATH", "/later");
  EXPECT_EQ(cmd.env.get("PYTHONPATH"), "/later");
}

TEST_F(PythonEnvTest, ShippedRuntimePreparation) {
  struct Case {
    std::string name;
    std::vector<std::string> files;    // relative to the home
    std::vector<std::string> folders;  // relative to the home
    std::optional<std::string> pth_before;
    std::string pth_name;                    // the file examined, "" for none
    std::optional<std::string> pth_after;    // none: not created
    std::vector<std::string> search_path;    // relative to the home; "." is the home
  };
  // Each case traces one layout. For example, "windows layout" has python311.dll, base_library.zip
  // and Lib, so it writes python311._pth with "base_library.zip\n.\nLib\nimport site\n" and a
  // PYTHONPATH of `<h>/base_library.zip:<h>:<h>/Lib`. A python312.zip enters the path file but
  // never the search path. With 3.8 and 3.12 both present, python38._pth is chosen. Minors 3.7 and
  // 3.16, and a `.a` library, produce no path file and leave only the home on the path.
  const Case cases[] = {
      {"windows layout", {"python311.dll", "base_library.zip"}, {"Lib"}, std::nullopt, "python311._pth",
       "base_library.zip\n.\nLib\nimport site\n", {"base_library.zip", ".", "Lib"}},
      {"linux layout", {"libpython3.11.so.1.0"}, {}, std::nullopt, "python311._pth", ".\nimport site\n", {"."}},
      {"every optional line", {"libpython3.12.so", "base_library.zip", "python312.zip"}, {"Lib", "DLLs"},
       std::nullopt, "python312._pth", "base_library.zip\npython312.zip\n.\nLib\nDLLs\nimport site\n",
       {"base_library.zip", ".", "Lib", "DLLs"}},
      {"mention in a comment is enough", {"python311.dll", "base_library.zip"}, {},
       "# base_library.zip once\nfoo\n", "python311._pth", "# base_library.zip once\nfoo\n",
       {"base_library.zip", "."}},
      {"lowest minor wins", {"python38.dll", "python312.dll"}, {}, std::nullopt, "python38._pth",
       ".\nimport site\n", {"."}},
      {"rewritten when it does not name base_library.zip", {"python311.dll"}, {}, "custom\n", "python311._pth",
       ".\nimport site\n", {"."}},
      {"not UTF-8", {"python311.dll", "base_library.zip"}, {}, "base_library.zip\n\xff\n", "python311._pth",
       "base_library.zip\n.\nimport site\n", {"base_library.zip", "."}},
      {"3.7 is too old", {"python37.dll"}, {}, std::nullopt, "", std::nullopt, {"."}},
      {"3.16 is unknown", {"python316.dll", "libpython3.16.so"}, {}, std::nullopt, "", std::nullopt, {"."}},
      {"a static library is no runtime", {"libpython3.11.a"}, {}, std::nullopt, "", std::nullopt, {"."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    // The runtime home is named `_internal`, as in the shipped layout.
    const fs::path h = dir / "_internal";
    fs::create_directories(h);
    for (const auto& f : c.files) testing::write_text(h / f, "");
    for (const auto& d : c.folders) fs::create_directories(h / d);
    // A pre-existing path file is written under the case's `pth_name` only when the case supplies
    // one.
    if (c.pth_before) testing::write_text(h / c.pth_name, *c.pth_before);

    // An inherited PYTHONPATH in this process must be replaced by the runtime's own path, not
    // merged with it.
    ScopedEnv inherited("PYTHONPATH", "/inherited");
    platform::Command cmd{.program = h / "python"};
    // A VIRTUAL_ENV set directly on the child must also be removed by apply_bundled_python_env.
    cmd.env.set("VIRTUAL_ENV", "/some/venv");
    apply_bundled_python_env(cmd, h);

    std::vector<fs::path> pths;
    // Collects every file in the home whose name ends in "._pth". This lets a case that expects no
    // file, or exactly one with the right minor, be checked.
    for (const auto& e : fs::directory_iterator(h))
      if (e.path().extension() == "._pth" || e.path().filename().string().ends_with("._pth")) pths.push_back(e.path());
    if (c.pth_after) {
      ASSERT_EQ(pths.size(), 1u);
      EXPECT_EQ(pths[0].filename(), c.pth_name);
      EXPECT_EQ(testing::read_text(pths[0]), *c.pth_after);
    } else {
      EXPECT_TRUE(pths.empty());
    }
    // PYTHONHOME is set to the home even when no runtime library was recognised and no path file
    // exists.
    EXPECT_EQ(cmd.env.get("PYTHONHOME"), h.string());
    std::string want;
    // Builds the expected PYTHONPATH; for example {"base_library.zip", "."} gives
    // "<h>/base_library.zip:<h>".
    for (const auto& p : c.search_path) want += (want.empty() ? "" : ":") + (p == "." ? h : h / p).string();
    EXPECT_EQ(cmd.env.get("PYTHONPATH"), want);
    EXPECT_FALSE(cmd.env.get("VIRTUAL_ENV"));
  }
}

// Without base_library.zip, the path file is rewritten on every call, so a hand edit made between
// two calls is lost.
TEST_F(PythonEnvTest, WithoutBaseLibraryThePathFileIsRewrittenEveryTime) {
  fs::create_directories(home);
  testing::write_text(home / "libpython3.11.so.1.0", "");
  platform::Command cmd{.program = home / "python"};
  apply_bundled_python_env(cmd, home);
  testing::write_text(home / "python311._pth", "edited\n");
  apply_bundled_python_env(cmd, home);
  EXPECT_EQ(testing::read_text(home / "python311._pth"), ".\nimport site\n");
}

// A home whose name holds ":" cannot be joined into PYTHONPATH. The child then gets no PYTHONPATH
// at all (the inherited one is still cleared), yet PYTHONHOME is set.
TEST_F(PythonEnvTest, AHomeWhoseSearchPathCannotBeJoinedGetsNoPythonPath) {
  const fs::path h = tmp / "odd:home";
  fs::create_directories(h);
  testing::write_text(h / "libpython3.11.so.1.0", "");
  ScopedEnv inherited("PYTHONPATH", "/inherited");
  platform::Command cmd{.program = h / "python"};
  apply_bundled_python_env(cmd, h);
  EXPECT_FALSE(cmd.env.get("PYTHONPATH"));
  EXPECT_EQ(cmd.env.get("PYTHONHOME"), h.string());
  EXPECT_EQ(join_search_path({h}).error(), "path segment contains separator `:`");
}

// A folder standing where the path file belongs makes the write fail. The failure is ignored: the
// folder stays and the environment is still set.
TEST_F(PythonEnvTest, AnUnwritablePathFileIsIgnored) {
  fs::create_directories(home);
  testing::write_text(home / "libpython3.11.so.1.0", "");
  fs::create_directories(home / "python311._pth");  // a folder: never written
  platform::Command cmd{.program = home / "python"};
  apply_bundled_python_env(cmd, home);
  EXPECT_TRUE(fs::is_directory(home / "python311._pth"));
  EXPECT_EQ(cmd.env.get("PYTHONHOME"), home.string());
}

TEST_F(PythonEnvTest, RuntimeMinorTest) {
  fs::create_directories(home);
  // A folder that does not exist holds no runtime.
  EXPECT_FALSE(runtime_has_python_minor(tmp / "missing", 11));
  testing::write_text(home / "libpython3.11.so.1.0", "");
  testing::write_text(home / "python39.dll", "");
  // Minor 1 matches because "libpython3.1" is a prefix of "libpython3.11.so.1.0". Minor 9 matches
  // python39.dll, while 12 and 10 match neither file.
  const std::pair<int, bool> cases[] = {{11, true}, {9, true}, {1, true}, {12, false}, {10, false}};
  for (const auto& [minor, want] : cases) EXPECT_EQ(runtime_has_python_minor(home, minor), want) << minor;
}

// The first case exits 1 with output only on stderr and still succeeds. In the second, " out" and
// "err \n" are joined and then trimmed to "outerr". In the third, the invalid byte 0xff is decoded
// as U+FFFD.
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
  // The error quotes each argument in brackets, escaping the embedded quote, and ends with the
  // operating system's text for ENOENT.
  EXPECT_EQ(run_capture_output({(tmp / "missing").string(), "--version", "a\"b"}).error(),
            "failed to run [\"" + (tmp / "missing").string() + "\", \"--version\", \"a\\\"b\"]: " +
                os_error_text(ENOENT));
}

// run_capture_output does no clearing: an inherited VIRTUAL_ENV and this process's working
// directory reach the child.
TEST_F(PythonEnvTest, CaptureOutputKeepsTheWholeEnvironment) {
  ScopedEnv venv("VIRTUAL_ENV", "/inherited/venv");
  fake_python(tmp / "prog", "exit 0");
  ASSERT_TRUE(run_capture_output({(tmp / "prog").string(), "--version"}));
  auto calls = testing::read_fake_calls(log);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"--version"}));
  EXPECT_EQ(calls[0].env["VIRTUAL_ENV"], "/inherited/venv");
  EXPECT_EQ(calls[0].cwd, fs::current_path().string());
}

TEST_F(PythonEnvTest, VirtualEnvironmentInterpreters) {
  const std::string venv = (tmp / "venv").string();
  // With no bin folder at all, pythonw falls back to `bin/python` without checking that it exists.
  EXPECT_EQ(venv_pythonw_path(venv), tmp / "venv" / "bin" / "python") << "a folder without bin";
  testing::write_text(tmp / "venv" / "bin" / "pythonw", "");
  EXPECT_EQ(venv_pythonw_path(venv), tmp / "venv" / "bin" / "pythonw");
  // A relative folder with a trailing slash is joined as given, neither resolved nor normalised.
  EXPECT_EQ(venv_python_path("rel/dir/"), fs::path("rel/dir/bin/python")) << "used as sent";
}

// Only catalogue ids with a site-packages folder count. vector-memory without one is skipped, the
// unknown folder is ignored, and installed folders are joined by ";" in catalogue order,
// vector-memory before whisper.
TEST_F(PythonEnvTest, OptionalModulesPythonPath) {
  EXPECT_EQ(modules_dir(), root / "modules");
  EXPECT_FALSE(optional_modules_pythonpath()) << "no modules folder";
  fs::create_directories(root / "modules");
  EXPECT_FALSE(optional_modules_pythonpath()) << "empty";
  fs::create_directories(root / "modules" / "vector-memory");  // no site-packages: not installed
  fs::create_directories(root / "modules" / "whisper" / "site-packages");
  EXPECT_EQ(optional_modules_pythonpath(), (root / "modules" / "whisper" / "site-packages").string());
  fs::create_directories(root / "modules" / "vector-memory" / "site-packages");
  fs::create_directories(root / "modules" / "unknown" / "site-packages");
  EXPECT_EQ(optional_modules_pythonpath(), (root / "modules" / "vector-memory" / "site-packages").string() + ";" +
                                               (root / "modules" / "whisper" / "site-packages").string());

  const auto& catalogue = optional_module_catalogue();
  ASSERT_EQ(catalogue.size(), 2u);
  EXPECT_EQ(catalogue[0].packages, (std::vector<std::string>{"sentence-transformers", "chromadb", "regex>=2023.6.3"}));
  EXPECT_EQ(catalogue[1].title, "语音识别");
}

// With no override, the server folder is found beside the running test executable in the build
// tree.
TEST(BundledServerDir, BesideTheRunningExecutable) {
  set_bundled_server_dir_for_tests(std::nullopt);
  EXPECT_EQ(bundled_server_dir(), testing::build_dir() / "tests" / "resources" / "tallowick-server");
  EXPECT_EQ(bundled_python_path(), bundled_server_dir() / "_internal" / "python");
}

}  // namespace
}  // namespace tallowick
