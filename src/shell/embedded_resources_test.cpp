// The interface as the program carries it: every file of the build answers
// with its bytes and type, unknown paths with the entry page.
#include "shell/embedded_resources.h"

#include <gtest/gtest.h>

#include <map>

#include "shell/app_config.h"
#include "testing/fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

// Maps "/" plus each regular file's path relative to ui/dist, with forward slashes, to its
// contents, which is the form the asset table uses.
std::map<std::string, std::string> built_files() {
  const fs::path dist = testing::source_dir() / "ui" / "dist";
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (e.is_regular_file()) files["/" + fs::relative(e.path(), dist).generic_string()] = testing::read_text(e.path());
  }
  return files;
}

// at() throws for any extension that is not listed, which fails the test for a built file of an
// unexpected type.
const std::map<std::string, std::string> kTypes = {
    {".html", "text/html"},  {".js", "text/javascript"},    {".css", "text/css"},
    {".png", "image/png"},   {".json", "application/json"},
};

TEST(EmbeddedInterface, EveryBuiltFileAnswersWithItsBytesTypeAndPolicy) {
  const auto files = built_files();
  // Same count on both sides, together with the per-path checks below, means the table and the
  // build folder hold the same files.
  ASSERT_EQ(embedded_ui_assets().entries.size(), files.size());
  for (const auto& [path, bytes] : files) {
    SCOPED_TRACE(path);
    const auto r = framework::serve_asset(embedded_ui_assets(), path, kContentSecurityPolicy);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.path, path);
    EXPECT_TRUE(r.body == bytes);
    EXPECT_EQ(r.content_type, kTypes.at(fs::path(path).extension().string()));
    // The policy is the only extra header attached to each answer.
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers[0].first, "Content-Security-Policy");
    EXPECT_EQ(r.headers[0].second, kContentSecurityPolicy);
  }
}

TEST(EmbeddedInterface, UnknownPathsAnswerTheEntryPage) {
  const std::string index = built_files().at("/index.html");
  // "/" and paths that name no built file all fall back to the entry page with status 200.
  for (const char* path : {"/", "/web/logo.png", "/no/such/page", "/pet"}) {
    SCOPED_TRACE(path);
    const auto r = framework::serve_asset(embedded_ui_assets(), path, kContentSecurityPolicy);
    EXPECT_EQ(r.status, 200);
    // The answer reports the path it actually served, not the one that was asked for.
    EXPECT_EQ(r.path, "/index.html");
    EXPECT_EQ(r.content_type, "text/html");
    EXPECT_TRUE(r.body == index);
  }
}

// The program carries each distinct file once: two paths share a blob
// exactly when their bytes are equal.
TEST(EmbeddedInterface, FilesShareABlobExactlyWhenTheirBytesAreEqual) {
  const auto& entries = embedded_ui_assets().entries;
  const auto files = built_files();
  for (const auto& a : entries) {
    for (const auto& b : entries) {
      // at() throws if an entry's path is not among the built files; blob equality must match byte
      // equality in both directions.
      EXPECT_EQ(a.blob == b.blob, files.at(std::string(a.path)) == files.at(std::string(b.path))) << a.path << " ~ " << b.path;
    }
  }
}

TEST(EmbeddedInterface, TheEntryPageCarriesTheSplashAndTheThemeScript) {
  // An empty policy is passed, since only the body is checked here.
  const std::string index = framework::serve_asset(embedded_ui_assets(), "/", "").body;
  for (const char* part : {"lang=\"zh-CN\"", "id=\"boot\"", "id=\"bootClose\"", "id=\"bootReload\"", "id=\"root\"",
                           "正在启动界面（如果卡住，可以点右下角“关闭/刷新”）。", "tallowick-theme-pref",
                           "/web/manifest.json"}) {
    EXPECT_NE(index.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace tallowick
