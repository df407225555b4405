/*
 * Builds the modules folder step by step and checks the search path after each step, then
 * spot-checks the catalogue's contents.
 */
#include "python_env/optional_modules.h"

#include <gtest/gtest.h>

#include "python_env/test_fixture.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

TEST_F(PythonEnvTest, OptionalModulesPythonPath) {
  EXPECT_EQ(modules_dir(), root / "modules");
  EXPECT_FALSE(optional_modules_pythonpath()) << "no modules folder";
  fs::create_directories(root / "modules");
  EXPECT_FALSE(optional_modules_pythonpath()) << "empty";
  // A module's folder counts only once its site-packages folder exists.
  fs::create_directories(root / "modules" / "vector-memory");  // no site-packages: not installed
  fs::create_directories(root / "modules" / "whisper" / "site-packages");
  EXPECT_EQ(optional_modules_pythonpath(), (root / "modules" / "whisper" / "site-packages").string());
  fs::create_directories(root / "modules" / "vector-memory" / "site-packages");
  // The unknown folder is ignored, and vector-memory comes first in the path by catalogue order,
  // though it was created after whisper.
  fs::create_directories(root / "modules" / "unknown" / "site-packages");
  EXPECT_EQ(optional_modules_pythonpath(), (root / "modules" / "vector-memory" / "site-packages").string() + ";" +
                                               (root / "modules" / "whisper" / "site-packages").string());

  const auto& catalogue = optional_module_catalogue();
  ASSERT_EQ(catalogue.size(), 2u);
  EXPECT_EQ(catalogue[0].packages, (std::vector<std::string>{"sentence-transformers", "chromadb", "regex>=2023.6.3"}));
  EXPECT_EQ(catalogue[1].title, "语音识别");
}

}  // namespace
}  // namespace tallowick
