/*
 * Tests how the data root is resolved and reported. HOME points at a temporary folder and
 * TALLOWICK_ROOT is unset, so each case controls the root_config.json in <home>/.tallowick.
 * Standard error is captured together with get_root_dir_info to count the warnings each input
 * produces.
 */
#include "root/data_root.h"

#include <gtest/gtest.h>

#include "testing/fixtures.h"

namespace tallowick {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

class DataRootTest : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  // nullopt unsets the variable, so the config file decides unless a test sets the variable.
  ScopedEnv root_env{"TALLOWICK_ROOT", std::nullopt};
  std::filesystem::path default_root = home / ".tallowick";

  void write_config(const std::string& text) { testing::write_text(default_root / "root_config.json", text); }

  // get_root_dir_info with what it wrote to standard error.
  std::pair<RootDirInfo, std::string> info() {
    ::testing::internal::CaptureStderr();
    RootDirInfo i = get_root_dir_info();
    return {i, ::testing::internal::GetCapturedStderr()};
  }
};

TEST_F(DataRootTest, RootFromEnvironmentVariable) {
  // Reading this file would print a parse warning, so the empty standard error below shows it is
  // never read.
  write_config("not json");  // never read while the variable decides
  const std::pair<std::string, std::string> cases[] = {
      {"   ", "   "},                                       // spaces are used unchanged
      {(home / "missing").string(), (home / "missing").string()},  // no existence test
  };
  for (const auto& [value, want] : cases) {
    ScopedEnv env("TALLOWICK_ROOT", value);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_root_dir(), want);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  ScopedEnv empty("TALLOWICK_ROOT", "");
  EXPECT_EQ(info().first.current_root, default_root.string() + "") << "an empty value is ignored";
}

// A value that is not UTF-8 falls through to the config file instead of failing.
TEST_F(DataRootTest, NonUtf8EnvironmentValueCountsAsUnset) {
  ScopedEnv env("TALLOWICK_ROOT", "/tmp/\xFF");
  write_config(R"({"custom_root":")" + (home / "custom").string() + R"("})");
  std::filesystem::create_directories(home / "custom");
  EXPECT_EQ(resolve_root_dir(), home / "custom");
}

TEST_F(DataRootTest, CustomRootFromRootConfig) {
  std::filesystem::create_directories(home / "existing");
  testing::write_text(home / "a-file", "x");
  const std::string warn_prefix = "warning: failed to parse " + (default_root / "root_config.json").string() + ": ";
  struct Case {
    std::string config;
    std::string current;                     // expected currentRoot
    std::optional<std::string> custom;       // expected customRoot
    std::string stderr_starts;               // expected start of standard error ("" = nothing)
    // Lines written to standard error. A parse failure gives 2 because get_root_dir_info reads the
    // config twice: once inside resolve_root_dir and once for customRoot. A missing parent gives
    // 1, since only resolve_root_dir warns.
    int warnings = 0;
  };
  const std::string missing_parent = (home / "gone" / "root").string();
  // An existing folder, a new path under an existing parent and an existing file are all used. A
  // missing parent falls back, yet customRoot still reports it. An empty or null custom root uses
  // the default silently. Extra keys and the array form are accepted; a wrong type, a repeated key
  // or trailing text fails to parse.
  const Case cases[] = {
      {R"({"custom_root":")" + (home / "existing").string() + R"("})", (home / "existing").string(),
       (home / "existing").string(), ""},
      {R"({"custom_root":")" + (home / "new").string() + R"("})", (home / "new").string(), (home / "new").string(), ""},
      {R"({"custom_root":")" + (home / "a-file").string() + R"("})", (home / "a-file").string(),
       (home / "a-file").string(), ""},
      {R"({"custom_root":")" + missing_parent + R"("})", default_root.string(), missing_parent,
       "WARNING: custom root dir '" + missing_parent + "' is not accessible, falling back to default\n", 1},
      {R"({"custom_root":""})", default_root.string(), "", ""},
      {R"({"custom_root":null})", default_root.string(), std::nullopt, ""},
      {R"({})", default_root.string(), std::nullopt, ""},
      {R"({"custom_root":")" + (home / "existing").string() + R"(","extra":[1,2]})", (home / "existing").string(),
       (home / "existing").string(), ""},
      {R"([")" + (home / "existing").string() + R"("])", (home / "existing").string(), (home / "existing").string(), ""},
      {R"({"custom_root":5})", default_root.string(), std::nullopt, warn_prefix, 2},
      {R"({"custom_root":"/a","custom_root":"/b"})", default_root.string(), std::nullopt, warn_prefix, 2},
      {R"({"custom_root":"/a"} trailing)", default_root.string(), std::nullopt, warn_prefix, 2},
      {"\xFF\xFE", default_root.string(), std::nullopt, ""},  // not UTF-8: silently none
  };
  for (const auto& c : cases) {
    write_config(c.config);
    const auto [i, err] = info();
    EXPECT_EQ(i.default_root, default_root.string()) << c.config;
    EXPECT_EQ(i.current_root, c.current) << c.config;
    EXPECT_EQ(i.custom_root, c.custom) << c.config;
    if (c.stderr_starts.empty()) {
      EXPECT_EQ(err, "") << c.config;
    } else {
      EXPECT_EQ(err.rfind(c.stderr_starts, 0), 0u) << c.config << "\n" << err;
    }
    std::size_t lines = 0;
    // Counts newline characters, one per warning line.
    for (char ch : err) lines += ch == '\n';
    EXPECT_EQ(lines, static_cast<std::size_t>(c.warnings)) << c.config << "\n" << err;
    if (c.stderr_starts == warn_prefix) {
      EXPECT_NE(err.find(", using defaults\n"), std::string::npos) << err;
    }
  }
}

TEST_F(DataRootTest, NoConfigMeansTheDefaultRoot) {
  const auto [i, err] = info();
  EXPECT_EQ(i.current_root, default_root.string());
  EXPECT_EQ(i.custom_root, std::nullopt);
  EXPECT_EQ(err, "");
  // Members are written in field order, and a missing custom root is written as null.
  EXPECT_EQ(to_json_text(to_json_value(i)), R"({"defaultRoot":")" + default_root.string() + R"(","currentRoot":")" +
                                           default_root.string() + R"(","customRoot":null})");
}

TEST_F(DataRootTest, PlatformInfoNamesTheDefaultRootEvenWithACustomRoot) {
  std::filesystem::create_directories(home / "custom");
  write_config(R"({"custom_root":")" + (home / "custom").string() + R"("})");
  const PlatformInfo p = get_platform_info();
  EXPECT_EQ(p.os, "linux");
  EXPECT_FALSE(p.arch.empty());
  EXPECT_EQ(p.home_dir, home.path().string());
  EXPECT_EQ(p.tallowick_root_dir, default_root.string());
  EXPECT_EQ(resolve_root_dir(), home / "custom");
  const Json j = to_json_value(p);
  // The JSON keys follow the field list: os first, then arch.
  EXPECT_EQ(j.begin().key(), "os");
  EXPECT_EQ((++j.begin()).key(), "arch");
}

// Even with HOME empty, the default root is still an absolute path ending in .tallowick.
TEST_F(DataRootTest, HomeFromThePasswordDatabaseWhenHomeIsEmpty) {
  ScopedEnv empty_home("HOME", "");
  const auto root = default_root_dir();
  EXPECT_TRUE(root.is_absolute()) << root;
  EXPECT_EQ(root.filename(), ".tallowick");
}

}  // namespace
}  // namespace tallowick
