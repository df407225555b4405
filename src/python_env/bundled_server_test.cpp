#include "python_env/bundled_server.h"

#include <gtest/gtest.h>

#include "python_env/test_fixture.h"

namespace tallowick {
namespace {


TEST(BundledServerDir, BesideTheRunningExecutable) {
  set_bundled_server_dir_for_tests(std::nullopt);
  EXPECT_EQ(bundled_server_dir(), testing::build_dir() / "tests" / "resources" / "tallowick-server");
  EXPECT_EQ(bundled_python_path(), bundled_server_dir() / "_internal" / "python");
}

}  // namespace
}  // namespace tallowick
