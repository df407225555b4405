/*
 * Checks the crash log from three sides: the exact text of one entry, including fields that could
 * not be found and bytes that are not UTF-8; a panic inside blocking dispatcher work, which must
 * leave exactly one stderr line and one log entry while the dispatcher keeps answering; and a log
 * path taken over by a FIFO or a symbolic link, which must not hold up write_crash_log or receive
 * the entry.
 */
#include "shell/crash_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <future>
#include <regex>

#include "core/dispatcher.h"
#include "core/panic.h"
#include "testing/fixtures.h"

namespace tallowick {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(CrashLog, EntryNamesWhatCouldNotBeFound) {
  // The message's own newline stays inside the entry; only the closing "\n---\n" is added after
  // it.
  EXPECT_EQ(crash_log_entry(1700000000, "/opt/t/tallowick-desktop", "/home/u", "/home/u", "PANIC: x\ny"),
            "[1700000000] exe=/opt/t/tallowick-desktop cwd=/home/u home=/home/u\nPANIC: x\ny\n---\n");
  EXPECT_EQ(crash_log_entry(0, std::nullopt, std::nullopt, std::nullopt, "m"),
            "[0] exe=<unknown> cwd=<unknown> home=<None>\nm\n---\n");
  // The byte 0xFF is not valid UTF-8, so path_text writes U+FFFD in its place, which is EF BF BD
  // in UTF-8.
  EXPECT_EQ(crash_log_entry(5, std::string("/tmp/\xff"), "/", "/", "m"),
            "[5] exe=/tmp/\xEF\xBF\xBD cwd=/ home=/\nm\n---\n");
}

TEST(CrashLog, APanicInBlockingWorkIsRecordedAndTheProgramKeepsServing) {
  TempDir root;
  ScopedEnv root_env("TALLOWICK_ROOT", root.path().string());
  // The hook calls write_crash_log with show_box set, so both display variables are cleared for
  // the test's process.
  ScopedEnv no_display("DISPLAY", std::nullopt);
  ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  install_panic_hook();

  auto table = std::make_shared<CommandTable>();
  // The lambda declares a string return so that it matches a command with a value, although panic
  // never returns.
  table->add("boom", RunKind::AsyncBlocking, []() -> std::string { panic("the disk is on fire"); }, {});
  table->add("ping", RunKind::Sync, [] { return std::string("pong"); }, {});
  Dispatcher dispatcher(table);
  // Dispatches one request and blocks until its respond callback fires; respond captures the local
  // promise by reference, so run must not return before the future is read.
  auto run = [&](const std::string& name) {
    std::promise<Answer> answered;
    Request r;
    r.command = name;
    r.respond = [&](Answer a) { answered.set_value(std::move(a)); };
    EXPECT_TRUE(dispatcher.dispatch(std::move(r)));
    return answered.get_future().get();
  };

  ::testing::internal::CaptureStderr();
  const Answer boom = run("boom");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(boom.ok);
  // rfind at position 0 is a starts-with test: the failed answer carries the join-error prefix
  // followed by the panic text.
  EXPECT_EQ(boom.error_text().rfind("后台任务失败（join error）: ", 0), 0u) << boom.error_text();
  const auto line = err.find("PANIC: panicked at ");
  EXPECT_NE(line, std::string::npos) << err;
  // A second "PANIC: " after the first would mean the chained built-in line writer printed the
  // line again.
  EXPECT_EQ(err.find("PANIC: ", line + 1), std::string::npos) << "the line is written once: " << err;
  EXPECT_NE(err.find("the disk is on fire"), std::string::npos) << err;

  const std::string log = testing::read_text(root / "logs" / "crash.log");
  // regex_match must cover the whole file, so the log holds exactly this one entry, with the
  // panic's source location on its first line.
  const std::regex entry(
      R"(\[\d+\] exe=\S+ cwd=\S+ home=\S+\nPANIC: panicked at \S*crash_log_test\.cpp:\d+:\d+:\nthe disk is on fire\n---\n)");
  EXPECT_TRUE(std::regex_match(log, entry)) << log;

  // A panic in one blocking command leaves the dispatcher able to answer the next request.
  EXPECT_EQ(run("ping").value, "pong");
}

// A crash is recorded on the way out: a FIFO or a link put in place of the
// log must neither hold the program up nor receive the entry.
TEST(CrashLog, ALogThatIsNoFileOfItsOwnNeverHoldsUpTheCrash) {
  TempDir tmp;
  ScopedEnv root_env("TALLOWICK_ROOT", (tmp / "root").string());
  const fs::path log = tmp / "root" / "logs" / "crash.log";
  fs::create_directories(log.parent_path());
  testing::write_text(tmp / "bashrc", "kept\n");
  const std::function<void()> replacements[] = {
      [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); },
      [&] { fs::create_symlink(tmp / "bashrc", log); },
  };
  for (const auto& replace : replacements) {
    // Clears whatever the previous round left at the log path before the next replacement is put
    // there.
    fs::remove(log);
    replace();
    EXPECT_TRUE(testing::returns_without_waiting({log}, [] { write_crash_log("PANIC: x", false); }));
  }
  // The link's target keeps its text, so the append did not follow the link.
  EXPECT_EQ(testing::read_text(tmp / "bashrc"), "kept\n");
}

}  // namespace
}  // namespace tallowick
