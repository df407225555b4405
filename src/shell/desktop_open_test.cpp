// The opening commands through the real command table, against the default
// programs of a private desktop and a private session bus.
#include "shell/desktop_open.h"

#include <gtest/gtest.h>

#include "testing/fixtures.h"
#include "testing/session_bus.h"
#include "testing/stub_opener.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary home, a stub default opener that records its calls, and a
// private session bus.
class DesktopOpen : public ::testing::Test {
 protected:
  testing::TempDir home;
  testing::StubOpener opener{home.path()};
  testing::PrivateSessionBus bus;
  // What a shell would run, were the text ever read by one: it would leave
  // `pwned` in the home folder.
  std::string planted = "; $(cd; touch pwned) &";

  // Runs the separate tallowick-invoke tool with this environment, so the command runs against the
  // stub opener, the temporary root and the private bus; its stdout is the JSON answer line.
  std::string invoke(const std::string& command, const Json& args) {
    auto env = opener.environment();
    env["HOME"] = home.path().string();
    env["TALLOWICK_ROOT"] = (home / "root").string();
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    const auto run = testing::run_tool(
        {(testing::build_dir() / "tallowick-invoke").string(), command, to_json_text(args)}, env);
    // The tool exits with 0 even when the command answers ok:false; the failure shows only in its
    // output.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
  }

  // The one argument the default program received for the n-th opening.
  std::vector<std::string> opened(std::size_t n) {
    // The returned vector is empty when fewer than n calls arrived, so the caller's comparison
    // fails instead of reading past the end.
    EXPECT_TRUE(opener.wait_for_calls(n));
    const auto calls = opener.calls();
    return calls.size() >= n ? calls[n - 1].args : std::vector<std::string>{};
  }
};

// A successful command of type Result<void> answers with a null value.
constexpr const char* kOk = "{\"ok\":true,\"value\":null}\n";

TEST_F(DesktopOpen, LinksReachTheDefaultProgramAsOneArgument) {
  const std::string link = "https://example.com/?q=" + planted;
  EXPECT_EQ(invoke("open_external_url", {{"url", link}}), kOk);
  // The whole link, with its semicolon, $() and &, arrives as one argument.
  EXPECT_EQ(opened(1), std::vector<std::string>{link});
  // url_scheme lowercases only for the check; the text sent on keeps "MailTo" as written.
  EXPECT_EQ(invoke("open_external_url", {{"url", "MailTo:someone@example.com"}}), kOk);
  EXPECT_EQ(opened(2), std::vector<std::string>{"MailTo:someone@example.com"});
  EXPECT_FALSE(fs::exists(home / "pwned"));
}

TEST_F(DesktopOpen, OtherSchemesStartNothing) {
  // "", "https" and "/usr/bin/xterm" have no colon, and "ht tp" has a space, so url_scheme returns
  // empty for them; the others have schemes that are not allowed.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/", "/usr/bin/xterm", "",
                          "https", "ht tp://x", "smb://server/share"}) {
    EXPECT_EQ(invoke("open_external_url", {{"url", url}}),
              "{\"ok\":false,\"error\":\"Failed to open URL: unsupported scheme\"}\n")
        << url;
  }
  EXPECT_EQ(invoke("open_external_url", {{"url", std::string("https://a/\0b", 11)}}),
            "{\"ok\":false,\"error\":\"Failed to open URL: the URL holds a NUL character\"}\n");
  // None of the refused URLs reached the default program.
  EXPECT_TRUE(opener.calls().empty());
}

TEST_F(DesktopOpen, FilesAndFoldersOpenWithTheirPrograms) {
  const fs::path file = home / ("notes " + planted + ".txt");
  testing::write_text(file, "some text\n");
  EXPECT_EQ(invoke("open_file_with_default", {{"path", file.string()}}), kOk);
  EXPECT_EQ(opened(1), std::vector<std::string>{file.string()});
  fs::create_directories(home / "docs");
  // The opener receives the folder without its trailing slash.
  EXPECT_EQ(invoke("open_file_with_default", {{"path", (home / "docs").string() + "/"}}), kOk) << "a folder opens too";
  EXPECT_EQ(opened(2), std::vector<std::string>{(home / "docs").string()});
  EXPECT_FALSE(fs::exists(home / "pwned"));

  const std::string missing = (home / "gone.txt").string();
  EXPECT_EQ(invoke("open_file_with_default", {{"path", missing}}),
            "{\"ok\":false,\"error\":\"File does not exist: " + missing + "\"}\n");
  EXPECT_EQ(invoke("show_item_in_folder", {{"path", missing}}),
            "{\"ok\":false,\"error\":\"Path does not exist: " + missing + "\"}\n");
  EXPECT_EQ(invoke("open_file_with_default", {{"path", file.string() + std::string(1, '\0') + "x"}}),
            "{\"ok\":false,\"error\":\"File does not exist: " + file.string() + "\\u0000x\"}\n");
  // Only the two successful openings reached the opener; the missing and NUL paths started
  // nothing.
  EXPECT_EQ(opener.calls().size(), 2u);
}

TEST_F(DesktopOpen, TheFileManagerShowsTheItemElseItsFolderOpens) {
  const fs::path file = home / ("report " + planted + ".txt");
  testing::write_text(file, "x");
  EXPECT_EQ(invoke("show_item_in_folder", {{"path", file.string()}}), kOk);
  // With no file manager service on the bus, the opener receives the parent folder.
  EXPECT_EQ(opened(1), std::vector<std::string>{home.path().string()}) << "no file manager: its folder opens";

  // A fake file manager registered on the private bus now answers ShowItems.
  testing::FakeBusService files(bus, testing::file_manager_spec());
  EXPECT_EQ(invoke("show_item_in_folder", {{"path", file.string()}}), kOk);
  ASSERT_TRUE(files.wait_for_calls(1));
  EXPECT_EQ(files.calls()[0].method, "ShowItems");
  // The item reaches ShowItems as a percent-encoded URI: a space is %20 and a semicolon is %3B.
  EXPECT_NE(files.calls()[0].args.find("/report%20%3B%20$(cd%3B%20touch%20pwned)%20&.txt'"), std::string::npos) << files.calls()[0].args;
  // The second call went only to the file manager, so the opener still has its one earlier call.
  EXPECT_EQ(opener.calls().size(), 1u);
  EXPECT_FALSE(fs::exists(home / "pwned"));
}

}  // namespace
}  // namespace tallowick
