// What the Python environment's tests share: a data root and a server folder
// of their own, fake interpreters, and the real shipped runtime of the build.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "python_env/bundled_server.h"
#include "testing/fixtures.h"

namespace tallowick {

class PythonEnvTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  std::filesystem::path root = tmp / "root";
  std::filesystem::path server = tmp / "app" / "resources" / "tallowick-server";
  std::filesystem::path home = server / "_internal";
  BundledServer bundled{server};
  std::filesystem::path log = tmp / "calls.log";
  testing::ScopedEnv root_env{"TALLOWICK_ROOT", root.string()};
  testing::ScopedEnv home_env{"HOME", (tmp / "home").string()};

  // A fake interpreter at `path` that logs its calls to `log` and then runs
  // `body`.
  void fake_python(const std::filesystem::path& path, const std::string& body) {
    testing::write_executable(path, testing::fake_program_script(log, body));
  }

  // A fake shipped runtime: the interpreter library's name, and an
  // interpreter that answers "--version" and imports pip when
  // `pip_works`; any other call runs `other`.
  void fake_shipped_runtime(bool pip_works, const std::string& other = "exit 0") {
    std::filesystem::create_directories(home);
    testing::write_text(home / "libpython3.11.so.1.0", "");
    fake_python(home / "python", "case \"$1 $2\" in\n"
                                 "  --version*) echo 'Python 3.11.4';;\n"
                                 "  '-c import pip'*) exit " +
                                     std::string(pip_works ? "0" : "1") + ";;\n"
                                     "  *) " + other + ";;\n"
                                     "esac\n");
  }
};

}  // namespace tallowick
