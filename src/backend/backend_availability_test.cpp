/*
 * Tests check_backend_availability against a table of file layouts built in a temporary tree, each
 * checked for both flags, the chosen path and both checked paths. It ends by checking the key
 * order of the result's JSON.
 */
#include "backend/backend_availability.h"

#include <gtest/gtest.h>

#include "backend/test_fixture.h"
#include "python_env/bundled_server.h"
#include "python_env/venv.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

using BackendAvailabilityTest = BackendTest;

TEST_F(BackendAvailabilityTest, PrefersTheShippedServerThenTheVirtualEnvironment) {
  const fs::path server_dir = tmp / "app" / "resources" / "tallowick-server";
  const fs::path shipped = server_dir / "tallowick-server";
  const fs::path venv = tmp / "venv";
  const fs::path site = venv / "lib" / "python3.11" / "site-packages";
  const fs::path server_package = site / "tallowick" / "__init__.py";
  // Pointing the bundled server at this folder puts the shipped executable at
  // server_dir/tallowick-server, the path bundled_checked must equal in every case.
  bundled.dir = server_dir;
  // Each case lists files to create empty, whether the shipped path is made a folder instead, and
  // the expected flags, run path and reported interpreter path.
  struct Case {
    const char* what;
    std::vector<fs::path> files;
    bool shipped_is_folder;
    bool bundled;
    bool venv_ready;
    fs::path exe;
    fs::path venv_checked;
  };
  // The reported interpreter is bin/python unless only pythonw exists. A folder at the shipped
  // path still counts as bundled, since only existence is tested. The creating marker outweighs a
  // present server package, and a dist-info of another name does not count as the server.
  const std::vector<Case> cases = {
      {"neither", {}, false, false, false, "", venv / "bin" / "python"},
      {"only python", {venv / "bin" / "python", server_package}, false, false, true, venv / "bin" / "python",
       venv / "bin" / "python"},
      {"only pythonw", {venv / "bin" / "pythonw", server_package}, false, false, true, venv / "bin" / "pythonw",
       venv / "bin" / "pythonw"},
      {"an editable install", {venv / "bin" / "python", site / "tallowick-1.2.dist-info" / "RECORD"}, false, false,
       true, venv / "bin" / "python", venv / "bin" / "python"},
      {"an older editable install", {venv / "bin" / "python", site / "tallowick.egg-link"}, false, false, true,
       venv / "bin" / "python", venv / "bin" / "python"},
      {"both", {shipped, venv / "bin" / "python", server_package}, false, true, true, shipped,
       venv / "bin" / "python"},
      {"a folder by the server's name", {}, true, true, false, shipped, venv / "bin" / "python"},
      {"a creation cut short", {venv / "bin" / "python", venv / kVenvCreatingMarker, server_package}, false, false,
       false, "", venv / "bin" / "python"},
      // pip made the environment but could not install the server.
      {"no server package", {venv / "bin" / "python", site / "pip" / "__init__.py"}, false, false, false, "",
       venv / "bin" / "python"},
      {"another package of the name's family",
       {venv / "bin" / "python", site / "tallowick_skills-1.0.dist-info" / "RECORD"}, false, false, false, "",
       venv / "bin" / "python"},
  };
  // Both trees are wiped first so that files of one case never leak into the next.
  for (const auto& c : cases) {
    fs::remove_all(tmp / "app");
    fs::remove_all(venv);
    for (const auto& f : c.files) testing::write_text(f, "");
    if (c.shipped_is_folder) fs::create_directories(shipped);
    auto a = check_backend_availability(bundled, venv.string());
    EXPECT_EQ(a.bundled, c.bundled) << c.what;
    EXPECT_EQ(a.venv_ready, c.venv_ready) << c.what;
    EXPECT_EQ(a.exe_path, c.exe.string()) << c.what;
    EXPECT_EQ(a.bundled_checked, shipped.string()) << c.what;
    EXPECT_EQ(a.venv_checked, c.venv_checked.string()) << c.what;
  }
  // The last case's layout is still on disk; only the key order is checked here, expected to
  // follow json_fields.
  const Json j = to_json_value(check_backend_availability(bundled, venv.string()));
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"bundled", "venvReady", "exePath", "bundledChecked", "venvChecked"}));
}

}  // namespace
}  // namespace tallowick
