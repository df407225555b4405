/*
 * Drives apply_bundled_python_env over fake runtime homes built in temporary folders. Each case
 * checks which `._pth` file appears and with what text, the PYTHONHOME and PYTHONPATH set on the
 * command, and that inherited variables are gone. Further tests cover repeated rewriting, a home
 * whose path cannot be joined, an unwritable path file and the minor probe.
 */
#include "python_env/bundled_runtime_env.h"

#include <gtest/gtest.h>

#include "python_env/test_fixture.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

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
  // Each row lists empty marker files and folders under the home. The library names alone decide
  // the minor, so a 3.7 or 3.16 library, or a static `.a`, yields no path file but still a search
  // path of just the home.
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
    const fs::path h = dir / "_internal";
    fs::create_directories(h);
    for (const auto& f : c.files) testing::write_text(h / f, "");
    for (const auto& d : c.folders) fs::create_directories(h / d);
    // A prewritten path file tests the keep rule: it is kept when it mentions base_library.zip
    // anywhere, even in a comment, and replaced when it does not or is not UTF-8.
    if (c.pth_before) testing::write_text(h / c.pth_name, *c.pth_before);

    // An inherited PYTHONPATH and a VIRTUAL_ENV set on the command must both be replaced or
    // removed by the call.
    ScopedEnv inherited("PYTHONPATH", "/inherited");
    platform::Command cmd{.program = h / "python"};
    cmd.env.set("VIRTUAL_ENV", "/some/venv");
    apply_bundled_python_env(cmd, h);

    std::vector<fs::path> pths;
    // Every `._pth` file in the home is collected, so a stray extra file or one for the wrong
    // minor fails the size check.
    for (const auto& e : fs::directory_iterator(h))
      if (e.path().extension() == "._pth" || e.path().filename().string().ends_with("._pth")) pths.push_back(e.path());
    if (c.pth_after) {
      ASSERT_EQ(pths.size(), 1u);
      EXPECT_EQ(pths[0].filename(), c.pth_name);
      EXPECT_EQ(testing::read_text(pths[0]), *c.pth_after);
    } else {
      EXPECT_TRUE(pths.empty());
    }
    EXPECT_EQ(cmd.env.get("PYTHONHOME"), h.string());
    std::string want;
    // The expected PYTHONPATH joins the listed entries with ':' under the home, with "." standing
    // for the home itself.
    for (const auto& p : c.search_path) want += (want.empty() ? "" : ":") + (p == "." ? h : h / p).string();
    EXPECT_EQ(cmd.env.get("PYTHONPATH"), want);
    EXPECT_FALSE(cmd.env.get("VIRTUAL_ENV"));
  }
}

TEST_F(PythonEnvTest, WithoutBaseLibraryThePathFileIsRewrittenEveryTime) {
  fs::create_directories(home);
  testing::write_text(home / "libpython3.11.so.1.0", "");
  platform::Command cmd{.program = home / "python"};
  apply_bundled_python_env(cmd, home);
  // Without base_library.zip, the second call replaces the edited text again.
  testing::write_text(home / "python311._pth", "edited\n");
  apply_bundled_python_env(cmd, home);
  EXPECT_EQ(testing::read_text(home / "python311._pth"), ".\nimport site\n");
}

TEST_F(PythonEnvTest, AHomeWhoseSearchPathCannotBeJoinedGetsNoPythonPath) {
  // The ':' in the home's own name makes every search-path entry unjoinable.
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

TEST_F(PythonEnvTest, AnUnwritablePathFileIsIgnored) {
  fs::create_directories(home);
  testing::write_text(home / "libpython3.11.so.1.0", "");
  // A folder at the file's path makes the write fail; the call still sets PYTHONHOME and leaves
  // the folder in place.
  fs::create_directories(home / "python311._pth");  // a folder: never written
  platform::Command cmd{.program = home / "python"};
  apply_bundled_python_env(cmd, home);
  EXPECT_TRUE(fs::is_directory(home / "python311._pth"));
  EXPECT_EQ(cmd.env.get("PYTHONHOME"), home.string());
}

TEST_F(PythonEnvTest, RuntimeMinorTest) {
  fs::create_directories(home);
  EXPECT_FALSE(runtime_has_python_minor(tmp / "missing", 11));
  testing::write_text(home / "libpython3.11.so.1.0", "");
  testing::write_text(home / "python39.dll", "");
  // Minor 1 is found through the prefix of `libpython3.11.so.1.0`; 12 and 10 have no library.
  const std::pair<int, bool> cases[] = {{11, true}, {9, true}, {1, true}, {12, false}, {10, false}};
  for (const auto& [minor, want] : cases) EXPECT_EQ(runtime_has_python_minor(home, minor), want) << minor;
}

}  // namespace
}  // namespace tallowick
