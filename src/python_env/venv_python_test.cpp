/*
 * Checks the interpreter paths: pythonw falls back to python until a pythonw file appears, and a
 * folder sent with a trailing slash is joined exactly as given.
 */
#include "python_env/venv_python.h"

#include <gtest/gtest.h>

#include "python_env/test_fixture.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

TEST_F(PythonEnvTest, VirtualEnvironmentInterpreters) {
  const std::string venv = (tmp / "venv").string();
  EXPECT_EQ(venv_pythonw_path(venv), tmp / "venv" / "bin" / "python") << "a folder without bin";
  testing::write_text(tmp / "venv" / "bin" / "pythonw", "");
  EXPECT_EQ(venv_pythonw_path(venv), tmp / "venv" / "bin" / "pythonw");
  EXPECT_EQ(venv_python_path("rel/dir/"), fs::path("rel/dir/bin/python")) << "used as sent";
}

}  // namespace
}  // namespace tallowick
