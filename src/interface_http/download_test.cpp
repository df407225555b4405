/*
 * Tests download_file end to end against the shared test routes. Each test uses a temporary home
 * whose user-dirs.dirs names Fetched as the Downloads folder. The cases cover the chosen name when
 * names are taken, links, NUL in the name, a killed process, failing requests and parallel
 * downloads of one name. As the assertions show, /test/large?bytes=N serves N bytes that begin
 * "0123456789".
 */
#include "interface_http/download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/process.h"
#include "testing/http_test_fixture.h"
#include "testing/loopback_http_server.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::test_route;

// A home whose user-dirs.dirs names its Downloads folder.
class DownloadsHome {
 public:
  // Members start in declaration order, so home_ exists before its path is put into HOME. They end
  // in reverse order, so the variables are restored before the folder is removed.
  DownloadsHome()
      : home_env_("HOME", home_.path().string()), config_env_("XDG_CONFIG_HOME", (home_ / "config").string()) {
    // Fetched itself is not created here: the cases with nothing taken show download_file making
    // it.
    testing::write_text(home_ / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  }
  fs::path dir() const { return home_ / "Fetched"; }

 private:
  testing::TempDir home_;
  testing::ScopedEnv home_env_;
  testing::ScopedEnv config_env_;
};

TEST(DownloadFile, NamesTheFileAfterTheFirstFreeCandidate) {
  struct Case {
    std::string filename;
    std::vector<std::string> taken;  // "name/" is a folder
    std::string saved;
  };
  // Only the last path component is kept, so "../x.txt" and "/etc/passwd" land inside the folder.
  // The names that stand for the folder itself start at "download (1)", and a taken "download"
  // shows the bare name is never tried.
  const Case cases[] = {
      {"report.pdf", {}, "report.pdf"},
      {"report.pdf", {"report.pdf", "report (1).pdf"}, "report (2).pdf"},
      {"report.pdf", {"report.pdf/"}, "report (1).pdf"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
      {".bashrc", {".bashrc"}, ".bashrc (1)"},
      // The Downloads folder itself, which is always taken.
      {"", {}, "download (1)"},
      {".", {"download"}, "download (1)"},
      {"..", {"download (1)"}, "download (2)"},
      {"x/", {}, "download (1)"},
      {"../x.txt", {}, "x.txt"},
      {"/etc/passwd", {}, "passwd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    // A fresh home per case, so names taken in one case do not reach the next.
    DownloadsHome home;
    for (const auto& t : c.taken) {
      if (t.ends_with('/')) {
        fs::create_directories(home.dir() / t);
      } else {
        testing::write_text(home.dir() / t, "old");
      }
    }
    auto saved = download_file(test_route("/test/large?bytes=5"), c.filename);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, (home.dir() / c.saved).string());
    EXPECT_EQ(testing::read_text(home.dir() / c.saved), "01234");
  }
}

TEST(DownloadFile, ALinkCountsAsTakenAndIsNeverWrittenThrough) {
  DownloadsHome home;
  fs::create_directories(home.dir());
  // The link points at a name that does not exist, yet it still counts as taken, and nothing
  // appears at its target.
  fs::create_symlink(home.dir() / "elsewhere.txt", home.dir() / "x.txt");
  auto saved = download_file(test_route("/test/large?bytes=3"), "x.txt");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (home.dir() / "x (1).txt").string());
  EXPECT_FALSE(fs::exists(home.dir() / "elsewhere.txt"));
}

TEST(DownloadFile, ANameHoldingNulIsRefusedBeforeAnythingIsFetched) {
  DownloadsHome home;
  int requests = 0;
  testing::LoopbackHttpServer server([&](const testing::ReceivedRequest&) {
    ++requests;
    return testing::LoopbackHttpServer::response(200, "OK", "body");
  });
  // The explicit length keeps the embedded NUL and the text after it, which a C string would cut
  // off.
  auto r = download_file(server.url("/f"), std::string("a.txt\0/../../b", 15));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `filename` for command `download_file`: a file name cannot hold a NUL character");
  // No request reached the server, so the check comes before any fetch.
  EXPECT_EQ(requests, 0);
  EXPECT_FALSE(fs::exists(home.dir() / "a.txt"));
}

// The program is killed at the moment a name shows in the folder: the file
// under it is already whole. Killed earlier, it leaves nothing at all.
TEST(DownloadFile, AKilledDownloadLeavesNoPartOfItUnderAName) {
  DownloadsHome home;
  // 128 MiB makes the download last long enough for the loop below to catch the moment a name
  // appears.
  constexpr std::size_t kBytes = 128u << 20;
  // The command runs in a child process through tallowick-invoke, so the whole process can be
  // killed mid-download.
  platform::Command invoke{.program = testing::build_dir() / "tallowick-invoke",
                           .args = {"download_file", R"({"url":")" + test_route("/test/large?bytes=" +
                                                                                 std::to_string(kBytes)) +
                                                         R"(","filename":"big.bin"})"},
                           .out = platform::Stdio::null(),
                           .err = platform::Stdio::null()};
  auto child = platform::spawn(invoke);
  ASSERT_TRUE(child) << child.error();
  for (;;) {
    std::error_code ec;
    // The error code covers the folder not existing yet. The loop also stops if the child has
    // ended or cannot be checked.
    if (!fs::is_empty(home.dir(), ec) && !ec) break;
    auto ended = child->try_wait();
    if (!ended || *ended) break;
  }
  ASSERT_TRUE(child->kill());
  ASSERT_TRUE(child->wait());
  for (const auto& name : testing::folder_names(home.dir())) {
    // Temporary files are allowed to remain, but any other name must be big.bin at its full size.
    if (platform::is_temp_file_name(name)) continue;
    EXPECT_EQ(name, "big.bin");
    EXPECT_EQ(fs::file_size(home.dir() / name), kBytes) << "a name shows only the whole file";
  }
}

TEST(DownloadFile, FailuresLeaveNoFileBehind) {
  // Never through a proxy.
  testing::LoopbackHttpServer proxy(
      [](const testing::ReceivedRequest&) { return testing::LoopbackHttpServer::response(200, "OK", "proxy"); });
  testing::ScopedEnv http_proxy("http_proxy", proxy.url(""));
  testing::ScopedEnv upper("HTTP_PROXY", proxy.url(""));
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/f";
  struct Case {
    std::string url;
    std::string error_start;
  };
  const Case cases[] = {
      {test_route("/test/not-found-body"), "Download failed with status 404 Not Found"},
      {test_route("/test/redirect?status=599&to=/"), "Download failed with status 599 <unknown status code>"},
      {refused, "Download request failed: "},
      {"file:///etc/passwd", "Download request failed: "},
  };
  for (const auto& c : cases) {
    DownloadsHome home;
    auto r = download_file(c.url, "f.txt");
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().rfind(c.error_start, 0), 0u) << r.error();
    EXPECT_EQ(testing::folder_names(home.dir()), std::vector<std::string>{}) << c.url;
  }
  DownloadsHome home;
  // With the proxy variables still set, the content "01" rather than "proxy" shows the download
  // went direct.
  auto plain = download_file(test_route("/test/large?bytes=2"), "direct.txt");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(testing::read_text(*plain), "01");
}

TEST(DownloadFile, ParallelDownloadsOfOneNameNeverShareAFile) {
  DownloadsHome home;
  constexpr int kDownloads = 10;
  std::vector<std::future<Result<std::string>>> running;
  for (int i = 0; i < kDownloads; ++i) {
    running.push_back(std::async(std::launch::async, [i] {
      // Each download asks for a different size, 1000 + i, so distinct sizes show each file holds
      // its own body.
      return download_file(test_route("/test/large?bytes=" + std::to_string(1000 + i)), "same.bin");
    }));
  }
  std::set<std::size_t> sizes;
  std::set<std::string> paths;
  for (auto& r : running) {
    auto saved = r.get();
    ASSERT_TRUE(saved) << saved.error();
    paths.insert(*saved);
    const std::string content = testing::read_text(*saved);
    EXPECT_EQ(content.substr(0, 10), "0123456789");
    sizes.insert(content.size());
  }
  EXPECT_EQ(paths.size(), std::size_t{kDownloads});
  EXPECT_EQ(sizes.size(), std::size_t{kDownloads}) << "each file holds the body of its own download";
  // Exactly ten names in the folder: every download got its own name, and no temporary file is
  // left behind.
  EXPECT_EQ(testing::folder_names(home.dir()).size(), std::size_t{kDownloads});
}

}  // namespace
}  // namespace tallowick
