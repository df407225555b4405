/*
 * Tests the child-process layer by running real programs, mostly shell scripts built by sh.
 * run_capture is checked for exit codes and signals, for draining both streams together, for start
 * failures given as OS error texts, for exact environments and arguments, for refusing NUL and for
 * the working folder. spawn and Child are checked for routing standard streams, for which
 * descriptors reach the child, for lock inheritance and for pipe isolation across threads. They
 * are also checked for waits, kills, kept statuses, new sessions, dropped handles and one-time
 * pipe ends. Several tests poll pid_is_alive in 10 ms steps, at most 200 times, because a kill
 * does not wait for the end.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <thread>

#include "core/os_error.h"
#include "platform/folder_lock.h"
#include "platform/process_info.h"
#include "testing/fixtures.h"

namespace tallowick::platform {
namespace {

using testing::TempDir;

// The script is a single argument after -c, so the shell parses it, not spawn.
Command sh(const std::string& script) { return Command{.program = "/bin/sh", .args = {"-c", script}}; }

TEST(Process, CapturesBothStreamsAndTheExitStatus) {
  struct Case {
    std::string script;
    std::string out, err;
    ExitStatus status;
  };
  // The second case proves that output holding a NUL byte comes back whole, 3 bytes. The third has
  // the shell kill itself, so the status is signaled with 9 instead of an exit.
  const Case cases[] = {
      {"printf out; printf err >&2; exit 3", "out", "err", ExitStatus::exited(3)},
      {"printf 'a\\0b'", std::string("a\0b", 3), "", ExitStatus::exited(0)},
      {"kill -9 $$", "", "", ExitStatus::signaled(9)},
  };
  for (const auto& c : cases) {
    auto r = run_capture(sh(c.script));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, c.out) << c.script;
    EXPECT_EQ(r->err, c.err) << c.script;
    EXPECT_EQ(r->status.kind, c.status.kind) << c.script;
    EXPECT_EQ(r->status.code, c.status.code) << c.script;
  }
}

TEST(Process, CaptureNeverDeadlocksOnAFullPipe) {
  // Far more than a pipe holds, first all on standard error, then all on
  // standard output: a reader that waited on one stream would hang.
  auto r = run_capture(sh("head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero"));
  // The exact sizes, 3000000 and 2000000, prove that each stream was read to its end.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->err.size(), 3000000u);
  EXPECT_EQ(r->out.size(), 2000000u);
}

TEST(Process, ProgramThatCannotStartIsAnOsError) {
  TempDir dir;
  testing::write_text(dir / "not-executable", "#!/bin/sh\n");
  // A file without the execute bit fails with EACCES. A bare name found nowhere on PATH fails with
  // ENOENT, like a missing path.
  const std::pair<std::filesystem::path, int> cases[] = {
      {dir / "missing", ENOENT},
      {dir / "not-executable", EACCES},
      {"no-such-program-anywhere", ENOENT},
  };
  for (const auto& [program, err] : cases) {
    // The default environment is inherited, so a bare name is looked up in this process's PATH.
    auto r = run_capture(Command{.program = program});
    ASSERT_FALSE(r) << program;
    EXPECT_EQ(r.error(), os_error_text(err)) << program;
  }
}

TEST(Process, EnvironmentIsExactlyTheOneBuilt) {
  Environment env = Environment::empty();
  env.set("ONLY", "one value");
  env.set("EMPTY", "");
  auto r = run_capture(Command{.program = "/usr/bin/env", .env = env});
  ASSERT_TRUE(r) << r.error();
  // Only the two variables built appear, the empty one included as EMPTY=, so nothing of this
  // process's environment leaked in.
  EXPECT_EQ(r->out, "EMPTY=\nONLY=one value\n");

  testing::ScopedEnv inherited("TALLOWICK_PROCESS_TEST", "from parent");
  Environment from_parent = Environment::inherited();
  EXPECT_EQ(from_parent.get("TALLOWICK_PROCESS_TEST"), "from parent");
  from_parent.remove("TALLOWICK_PROCESS_TEST");
  // ${VAR-unset} prints unset only when the variable is absent, not when it is empty, so a removal
  // is told apart from an empty value.
  auto r2 = run_capture(Command{.program = "/bin/sh", .args = {"-c", "echo ${TALLOWICK_PROCESS_TEST-unset}"},
                                .env = from_parent});
  ASSERT_TRUE(r2) << r2.error();
  EXPECT_EQ(r2->out, "unset\n");
}

TEST(Process, ArgumentsReachTheChildUnchanged) {
  // Empty, blank-holding, shell-looking and quote-holding texts, plus a lone non-ASCII byte.
  // Without a shell, each one reaches printf as exactly one argument.
  const std::vector<std::string> args = {"", "two words", "$HOME", "a\"b'c", "; rm -rf /", "\xff"};
  // printf reuses [%s] for every further argument, so each argument comes back bracketed and an
  // empty one shows as [].
  Command cmd{.program = "/usr/bin/printf", .args = {"[%s]"}};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  auto r = run_capture(cmd);
  ASSERT_TRUE(r) << r.error();
  std::string want;
  for (const auto& a : args) want += "[" + a + "]";
  EXPECT_EQ(r->out, want);
}

// A C string would end at the NUL and the child would run with another value.
TEST(Process, ATextHoldingNulIsRefusedBeforeAnythingRuns) {
  testing::TempDir dir;
  const std::string nul("sec\0ret", 7);
  const std::string cause = " holds a NUL character, which a program cannot receive";
  // The script creates the file named by $0, the path of "ran", so any child that did run leaves a
  // file behind.
  const Command base{.program = "/bin/sh", .args = {"-c", "touch \"$0\"", (dir / "ran").string()}};
  struct Case {
    Command command;
    std::string error;
  };
  std::vector<Case> cases(5, Case{base, ""});
  cases[0].command.args.insert(cases[0].command.args.end(), {"--app-secret", nul});
  // Arguments are counted from 1 after the program. The base holds three, so --app-secret is 4 and
  // the NUL text is 5. In the next case the pushed text is 4.
  cases[0].error = "argument 5" + cause;
  cases[1].command.args.push_back(nul);
  cases[1].error = "argument 4" + cause;
  cases[2].command.env.set("DUNMARROW_API_KEY", nul);
  cases[2].error = "the environment variable DUNMARROW_API_KEY" + cause;
  cases[3].command.program = "/bin/sh" + nul;
  cases[3].error = "the program's path" + cause;
  cases[4].command.cwd = dir / nul;
  cases[4].error = "the working folder's path" + cause;
  for (const auto& c : cases) {
    auto child = spawn(c.command);
    ASSERT_FALSE(child) << c.error;
    EXPECT_EQ(child.error(), c.error);
  }
  // An empty folder shows that no case got as far as running the shell.
  EXPECT_EQ(testing::folder_names(dir.path()), std::vector<std::string>{}) << "no child ran";
}

TEST(Process, WorkingDirectoryAndRelativeProgram) {
  TempDir dir;
  std::filesystem::create_directories(dir / "work");
  testing::write_text(dir / "tool.sh", "#!/bin/sh\npwd\n");
  std::filesystem::permissions(dir / "tool.sh", std::filesystem::perms::owner_all);
  const auto old_cwd = std::filesystem::current_path();
  // The old directory is restored before any assertion, since a failing ASSERT would return early
  // and leave it changed.
  std::filesystem::current_path(dir.path());
  // The relative program is found from our directory, not the child's.
  auto r = run_capture(Command{.program = "./tool.sh", .cwd = dir / "work"});
  std::filesystem::current_path(old_cwd);
  ASSERT_TRUE(r) << r.error();
  // pwd prints the child's directory, so cwd was applied although the program path was resolved
  // from dir.
  EXPECT_EQ(r->out, (dir / "work").string() + "\n");
}

TEST(Process, StandardStreamsNullInheritAndAppendToFile) {
  TempDir dir;
  auto log = open_for_append(dir / "log.txt");
  ASSERT_TRUE(log) << log.error();
  // The handle is opened before the earlier text is written. The child's lines land after that
  // text only if the handle appends instead of writing from offset 0.
  testing::write_text(dir / "log.txt", "earlier\n");
  auto shared = std::make_shared<const FileHandle>(std::move(*log));
  // cat meets the null input's end at once and prints nothing, so the log holds only the two
  // echoed lines, in order.
  Command cmd = sh("cat; echo out; echo err >&2");
  cmd.in = Stdio::null();
  cmd.out = Stdio::to_file(shared);
  cmd.err = Stdio::to_file(shared);
  auto status = run_wait(cmd);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->success());
  EXPECT_EQ(testing::read_text(dir / "log.txt"), "earlier\nout\nerr\n");

  Command quiet = sh("echo lost; echo lost >&2");
  quiet.out = Stdio::null();
  quiet.err = Stdio::null();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(run_wait(quiet));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(Process, ChildGetsOnlyItsThreeStandardStreams) {
  // A descriptor this process opened without close-on-exec stays here.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  auto r = run_capture(sh("ls /proc/$$/fd"));
  ::close(leaked);
  ASSERT_TRUE(r) << r.error();
  // $$ is the shell's pid, so this lists the shell's own descriptors: only the three streams.
  EXPECT_EQ(r->out, "0\n1\n2\n");
}

TEST(Process, AChildGivenALockHoldsItUntilItEndsOrTheWorkIsOver) {
  TempDir dir;
  // Whether another holder could take the folder's lock now.
  auto lock_free = [&] {
    FileHandle other(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const bool taken = ::flock(other.fd(), LOCK_EX | LOCK_NB) == 0;
    if (taken) (void)::flock(other.fd(), LOCK_UN);
    return taken;
  };
  auto sleeper = [](const FileHandle* lock) {
    auto child = spawn(Command{.program = "/bin/sleep", .args = {"1000"}, .inherited_lock = lock});
    if (!child) throw std::runtime_error(child.error());
    return std::move(*child);
  };
  {
    auto work = lock_folder_for_work(dir.path());
    ASSERT_TRUE(work) << work.error();
    Command list = sh("ls /proc/$$/fd");
    list.inherited_lock = &work->handle();
    auto fds = run_capture(list);
    ASSERT_TRUE(fds) << fds.error();
    // The lock shows up as descriptor 3, beside the three streams.
    EXPECT_EQ(fds->out, "0\n1\n2\n3\n");
  }
  // This process gone without a word (its descriptor closed, as by kill -9):
  // the child keeps the folder locked until it ends.
  {
    auto plain = lock_folder(dir.path());
    ASSERT_TRUE(plain) << plain.error();
    auto child = sleeper(&*plain);
    // This process's handle is closed, yet the lock stays taken, held through the sleeper's
    // descriptor 3 until it is killed and reaped.
    EXPECT_TRUE(plain->close());
    EXPECT_FALSE(lock_free());
    ASSERT_TRUE(child.kill());
    ASSERT_TRUE(child.wait());
    EXPECT_TRUE(lock_free());
  }
  // The work over: its hold ends the lock also for a child still running.
  {
    std::optional<Child> child;
    {
      auto work = lock_folder_for_work(dir.path());
      ASSERT_TRUE(work) << work.error();
      child = sleeper(&work->handle());
      EXPECT_FALSE(lock_free());
    }
    // Ending the work frees the lock although the sleeper still runs.
    EXPECT_TRUE(lock_free());
    ASSERT_TRUE(child->kill());
    ASSERT_TRUE(child->wait());
  }
}

TEST(Process, ConcurrentChildrenNeverHoldEachOthersPipes) {
  // While long-lived children are spawned from other threads, each capture
  // must still see the end of its own pipes as soon as its own child ends.
  std::vector<Child> sleepers;
  std::mutex sleepers_mutex;
  std::thread spawner([&] {
    for (int i = 0; i < 20; ++i) {
      // Each sleeper keeps a pipe open for 60 s. A capture child that inherited such a write end
      // would make its reader wait for that sleeper to end.
      Command cmd{.program = "/bin/sleep", .args = {"60"}};
      cmd.out = Stdio::pipe();
      auto c = spawn(cmd);
      ASSERT_TRUE(c) << c.error();
      std::lock_guard lock(sleepers_mutex);
      sleepers.push_back(std::move(*c));
    }
  });
  std::vector<std::thread> capturers;
  for (int t = 0; t < 4; ++t) {
    capturers.emplace_back([t] {
      for (int i = 0; i < 10; ++i) {
        // Each capturer checks its own thread number, so output crossing between concurrent
        // captures would also fail.
        auto r = run_capture(sh("echo " + std::to_string(t)));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->out, std::to_string(t) + "\n");
      }
    });
  }
  for (auto& c : capturers) c.join();
  spawner.join();
  for (auto& s : sleepers) {
    auto still = s.try_wait();
    ASSERT_TRUE(still);
    // None from try_wait shows that every sleeper was still running when all captures had already
    // finished.
    EXPECT_FALSE(*still) << "the captures ended only after a sleeper did";
    EXPECT_TRUE(s.kill());
    auto status = s.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, ExitStatus::Kind::Signaled);
  }
}

TEST(Process, ChildHandleWaitsKillsAndKeepsTheStatus) {
  auto child = spawn(Command{.program = "/bin/sleep", .args = {"60"}});
  ASSERT_TRUE(child) << child.error();
  const auto pid = child->pid();
  EXPECT_TRUE(pid_is_alive(pid));
  auto running = child->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(*running);

  ASSERT_TRUE(child->kill());
  auto status = child->wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->kind, ExitStatus::Kind::Signaled);
  EXPECT_EQ(status->code, 9);
  // After wait has reaped the child, its pid no longer names a live process.
  EXPECT_FALSE(pid_is_alive(pid));

  // Reaped: the status stays, and a kill reaches nobody.
  auto again = child->try_wait();
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->code, 9);
  // After the child is reaped, kill succeeds without signalling anything, and wait answers the
  // kept code 9 again.
  EXPECT_TRUE(child->kill());
  EXPECT_EQ(child->wait()->code, 9);
}

TEST(Process, WaitFromAnotherThreadDoesNotBlockTheKill) {
  auto child = spawn(Command{.program = "/bin/sleep", .args = {"60"}});
  ASSERT_TRUE(child) << child.error();
  // The result starts as an error, so a waiter that never finished fails the test.
  Result<ExitStatus> waited = fail("not yet");
  std::thread waiter([&] { waited = child->wait(); });
  // The pause lets the waiter block in wait first, so kill must get through while another thread
  // waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(child->kill());
  waiter.join();
  ASSERT_TRUE(waited) << waited.error();
  EXPECT_EQ(waited->code, 9);
}

TEST(Process, NewSessionAndDroppedHandles) {
  std::uint32_t pid = 0;
  {
    Command cmd{.program = "/bin/sleep", .args = {"60"}, .new_session = true};
    auto child = spawn(cmd);
    ASSERT_TRUE(child) << child.error();
    pid = child->pid();
    // A session id equal to the pid means the child leads its own session.
    EXPECT_EQ(::getsid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid));
  }
  // The dropped handle left the child running; it is reaped once it ends.
  EXPECT_TRUE(pid_is_alive(pid));
  // With the handle gone, the child is signalled by pid.
  ASSERT_TRUE(kill_pid(pid));
  for (int i = 0; i < 200 && pid_is_alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(pid_is_alive(pid)) << "a zombie counts as dead";
  ASSERT_TRUE(run_capture(sh("true")));  // the next spawn reaps it
  // kill with signal 0 failing shows the zombie has been reaped.
  EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);
}

TEST(Process, StreamedPipesForReaderThreads) {
  Command cmd = sh("echo one; echo two >&2");
  cmd.out = Stdio::pipe();
  cmd.err = Stdio::pipe();
  auto child = spawn(cmd);
  ASSERT_TRUE(child) << child.error();
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  ASSERT_TRUE(out && err);
  EXPECT_FALSE(child->take_stdout()) << "each end is handed out once";
  // Reads until the end of the stream or a read error.
  auto read_all = [](const FileHandle& f) {
    std::string all;
    char buf[4096];
    for (;;) {
      auto n = f.read_some(buf, sizeof buf);
      if (!n || *n == 0) return all;
      all.append(buf, *n);
    }
  };
  std::string from_err;
  // stderr is read on a second thread while stdout is read here, as a caller with reader threads
  // would do.
  std::thread t([&] { from_err = read_all(*err); });
  EXPECT_EQ(read_all(*out), "one\n");
  t.join();
  EXPECT_EQ(from_err, "two\n");
  EXPECT_TRUE(child->wait()->success());
}

}  // namespace
}  // namespace tallowick::platform
