/*
 * Checks that the server folder is found under `resources` beside the test executable, in the
 * build's `tests` folder, and that the interpreter path sits in `_internal`.
 */
#include "python_env/bundled_server.h"

#include <gtest/gtest.h>

#include "testing/fixtures.h"

namespace tallowick {
namespace {

TEST(BundledServerDir, BesideTheRunningExecutable) {
  const BundledServer server = bundled_server_of_program();
  EXPECT_EQ(server.dir, testing::build_dir() / "tests" / "resources" / "tallowick-server");
  EXPECT_EQ(bundled_python_path(server), server.dir / "_internal" / "python");
}

}  // namespace
}  // namespace tallowick
