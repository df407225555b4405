/*
 * Sets all thirteen variables plus an unrelated pip one in this process. It then checks that
 * clearing removes only the thirteen from the command, while the process keeps them.
 */
#include "python_env/inherited_python_env.h"

#include <gtest/gtest.h>

#include "python_env/test_fixture.h"

namespace tallowick {
namespace {

using testing::ScopedEnv;

TEST_F(PythonEnvTest, ClearingRemovesTheThirteenVariablesOnlyFromTheChild) {
  std::vector<std::unique_ptr<ScopedEnv>> set;
  for (const char* name : kInheritedPythonVariables) set.push_back(std::make_unique<ScopedEnv>(name, "inherited"));
  ScopedEnv other("PIP_CONFIG_FILE", "/dev/null");
  platform::Command cmd{.program = "/bin/true"};
  clear_inherited_python_env(cmd);
  for (const char* name : kInheritedPythonVariables) {
    EXPECT_FALSE(cmd.env.get(name)) << name;
    EXPECT_STREQ(std::getenv(name), "inherited") << "our own environment is untouched: " << name;
  }
  EXPECT_EQ(cmd.env.get("PIP_CONFIG_FILE"), "/dev/null");
  // A variable removed by the clear can still be set on the command afterwards.
  cmd.env.set("PYTHONPATH", "/later");
  EXPECT_EQ(cmd.env.get("PYTHONPATH"), "/later");
}

}  // namespace
}  // namespace tallowick
