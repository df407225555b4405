#include "platform/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>

#include "platform/process_info.h"
#include "testing/fixtures.h"

namespace tallowick::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Kept to the end of the run: a claim's lock goes with it.
std::vector<InstanceClaim> first_claims;

void wait_readable(int fd) {
  pollfd readable{fd, POLLIN, 0};
  ::poll(&readable, 1, -1);
}

// As the event loop does: accept once the socket is readable, then read the
// message whenever more of it has arrived.
Result<InstanceMessage> next_message(InstanceLock& lock) {
  wait_readable(lock.listen_fd());
  auto connection = lock.accept();
  if (!connection || !connection->has_value()) return fail("no connection");
  for (;;) {
    auto message = (*connection)->read_available();
    if (!message) return fail(message.error());
    if (message->has_value()) return std::move(**message);
    wait_readable((*connection)->fd());
  }
}

int connect_to(const std::filesystem::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket.c_str(), socket.string().size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(SingleInstance, ALaterStartHandsItsArgumentsToTheFirst) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  auto first = claim_instance("test.app", {{"prog"}, "/"});
  ASSERT_TRUE(first);
  ASSERT_EQ(first->outcome, InstanceClaim::Outcome::First);

  auto received = std::async(std::launch::async, [&] { return next_message(*first->lock); });
  auto second = claim_instance("test.app", {{"prog", "--clean-env", "venv", "\xff"}, "/work"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->outcome, InstanceClaim::Outcome::HandedOver) << "the second start must not become an instance";
  EXPECT_EQ(second->lock, nullptr);
  auto message = received.get();
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->args, (std::vector<std::string>{"prog", "--clean-env", "venv", "\xEF\xBF\xBD"}));
  EXPECT_EQ(message->cwd, "/work");
}

// The running instance reads a later start's bytes as they come: a client
// that connects and stays silent, or sends half a message, gives nothing yet
// instead of holding the caller.
TEST(SingleInstance, ASilentClientNeverHoldsTheRunningInstance) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  auto first = claim_instance("test.app", {{"prog"}, "/"});
  ASSERT_TRUE(first && first->lock);
  const int client = connect_to(first->socket_path);
  ASSERT_GE(client, 0);
  wait_readable(first->lock->listen_fd());
  auto connection = first->lock->accept();
  ASSERT_TRUE(connection && connection->has_value());
  auto& c = **connection;
  EXPECT_FALSE(c.read_available()->has_value());
  const std::string message = R"({"args":["prog"],"cwd":"/"})";
  ASSERT_EQ(::write(client, message.data(), 10), 10);
  wait_readable(c.fd());
  EXPECT_FALSE(c.read_available()->has_value());
  ASSERT_EQ(::write(client, message.data() + 10, message.size() - 10), static_cast<ssize_t>(message.size() - 10));
  ::shutdown(client, SHUT_WR);
  wait_readable(c.fd());
  auto got = c.read_available();
  ASSERT_TRUE(got && got->has_value()) << (got ? "" : got.error());
  EXPECT_EQ((*got)->args, std::vector<std::string>{"prog"});
  char reply[8] = {};
  EXPECT_EQ(::read(client, reply, sizeof reply), 3);
  EXPECT_STREQ(reply, "ok\n");
  ::close(client);
  EXPECT_FALSE(first->lock->accept()->has_value()) << "nobody else is connecting";
}

// A running instance that takes no start (its loop hung, or the process
// stopped by a signal) holds a later start for a while at most, and the
// start says it was not taken, naming the instance: it never counts as handed
// over, and never waits for good once the few connections the kernel queues
// for the instance are used up.
TEST(SingleInstance, ARunningInstanceThatTakesNoStartIsReportedNotWaitedFor) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  auto first = claim_instance("test.app", {{"prog"}, "/"});
  ASSERT_TRUE(first && first->lock);
  std::vector<int> queued;
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "with no room left in the queue" : "with room in the queue");
    while (full) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path, first->socket_path.c_str(), first->socket_path.string().size() + 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        break;
      }
      queued.push_back(fd);
    }
    auto later = std::async(std::launch::async, [] { return claim_instance("test.app", {{"prog"}, "/"}); });
    if (later.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      first->lock.reset();  // lets the held start go
      FAIL() << "a later start waits for good";
    }
    auto claimed = later.get();
    ASSERT_TRUE(claimed) << claimed.error();
    EXPECT_EQ(claimed->outcome, InstanceClaim::Outcome::Silent);
    EXPECT_EQ(claimed->holder_pid, current_pid());
  }
  for (const int fd : queued) ::close(fd);
}

// A running instance that ends (its quit under way) tells a later start so,
// and that start takes its place once the lock is free, rather than hand its
// message to a program about to go.
TEST(SingleInstance, ALaterStartTakesThePlaceOfAnInstanceThatEnds) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  auto first = claim_instance("test.app", {{"prog"}, "/"});
  ASSERT_TRUE(first && first->lock);
  auto ending = std::async(std::launch::async, [&] {
    wait_readable(first->lock->listen_fd());
    auto connection = first->lock->accept();
    if (!connection || !connection->has_value()) return false;
    for (;;) {
      auto message = (**connection).read_available(true);
      if (!message) return false;
      if (message->has_value()) break;
      wait_readable((**connection).fd());
    }
    first->lock.reset();  // the program has ended
    return true;
  });
  auto later = claim_instance("test.app", {{"prog"}, "/"});
  ASSERT_TRUE(ending.get());
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(later->outcome, InstanceClaim::Outcome::First);
  EXPECT_NE(later->lock, nullptr);
}

TEST(SingleInstance, ASocketLeftByADeadInstanceDoesNotBlockTheNext) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  // A socket file that nobody listens on, as a killed instance leaves it.
  const std::string path = (runtime / "test.app.sock").string();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);

  auto claimed = claim_instance("test.app", {{"prog"}, "/"});
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_EQ(claimed->outcome, InstanceClaim::Outcome::First);
}

// A runtime folder that has gone (its session ended) is made again, private,
// so that the first start's lock is where the next one looks.
TEST(SingleInstance, ARuntimeFolderThatHasGoneIsMadeAgain) {
  TempDir home;
  const auto runtime = home / "run" / "user";
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.string());
  auto first = claim_instance("test.app", {{"prog"}, "/"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->outcome, InstanceClaim::Outcome::First);
  EXPECT_EQ(std::filesystem::status(runtime).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  auto received = std::async(std::launch::async, [&] { return next_message(*first->lock); });
  auto second = claim_instance("test.app", {{"prog"}, "/"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->outcome, InstanceClaim::Outcome::HandedOver);
  EXPECT_TRUE(received.get());
}

// A lock that another user left in this user's runtime folder (root, started
// through su with this user's environment) gives way to this user's own:
// the first start is the instance, the next one hands over to it. Run as
// another user, with this test program's copy that says what its claims
// came to.
TEST(SingleInstance, AnotherUsersLockGivesWay) {
  namespace fs = std::filesystem;
  if (std::getenv("TALLOWICK_TEST_CLAIM_TWICE") != nullptr) {
    for (int i = 0; i < 2; ++i) {
      auto claimed = claim_instance("test.app", {{"prog"}, "/"});
      const std::string said = !claimed ? claimed.error()
                               : claimed->outcome == InstanceClaim::Outcome::First ? "first"
                                                                                   : "not first";
      std::printf("claim: %s\n", said.c_str());
      if (claimed) first_claims.push_back(std::move(*claimed));
    }
    return;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0711));
  const fs::path runtime = dir / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
  const fs::path program = dir / "tests";
  fs::copy_file(*current_exe_path(), program);
  testing::write_text(runtime / "test.app.lock", "");
  fs::permissions(runtime / "test.app.lock", fs::perms::owner_read | fs::perms::owner_write);
  const auto run = testing::run_tool({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                      program.string(), "--gtest_filter=SingleInstance.AnotherUsersLockGivesWay"},
                                     {{"TALLOWICK_TEST_CLAIM_TWICE", "1"}, {"XDG_RUNTIME_DIR", runtime.string()}});
  EXPECT_NE(run.out.find("claim: first\nclaim: not first\n"), std::string::npos) << run.out << run.err;
}

// Without a runtime folder, with a relative path that would name another
// folder from every working folder, or with one that cannot be made, a
// private one of this user is used.
TEST(SingleInstance, WithoutARuntimeFolderAPrivateOneIsUsed) {
  TempDir home;
  testing::write_text(home / "file", "");
  for (const auto& runtime : {std::optional<std::string>(), std::optional<std::string>("run"),
                              std::optional<std::string>((home / "file" / "run").string())}) {
    SCOPED_TRACE(runtime.value_or("(unset)"));
    ScopedEnv env("XDG_RUNTIME_DIR", runtime);
    auto dir = instance_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_TRUE(dir->is_absolute()) << *dir;
    EXPECT_EQ(dir->filename(), "tallowick-" + std::to_string(::getuid()));
    EXPECT_EQ(std::filesystem::status(*dir).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
  }
}

// Without a runtime folder, the name in the shared temporary folder taken
// first by another user (or a link planted there) holds no start off its lock:
// a private folder of the user's home takes its place.
TEST(SingleInstance, WithoutARuntimeFolderAnotherUsersFolderInTmpGivesWayToTheHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir home;
  const auto shared = home / "tmp";
  std::filesystem::create_directories(shared);
  std::filesystem::permissions(shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv tmp("TMPDIR", shared.string());
  ScopedEnv user_home("HOME", (home / "me").string());
  std::filesystem::create_directories(home / "me");
  const std::string name = "tallowick-" + std::to_string(::getuid());
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link" : "another user's folder");
    std::filesystem::remove_all(shared / name);
    if (link) {
      std::filesystem::create_directory_symlink(home / "me", shared / name);
    } else {
      std::filesystem::create_directory(shared / name);
      ASSERT_EQ(::chown((shared / name).c_str(), 4242, 4242), 0);
    }
    auto dir = instance_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, home / "me" / ".cache" / name);
    EXPECT_EQ(std::filesystem::status(*dir).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // The next start finds the same folder.
    EXPECT_EQ(instance_dir().value_or(""), *dir);
  }
}

// A temporary folder that names no folder (gone, a file, relative) gives way
// to /tmp rather than fail the start.
TEST(SingleInstance, WithoutARuntimeFolderAnUnusableTemporaryFolderGivesWayToTmp) {
  TempDir home;
  testing::write_text(home / "file", "");
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  for (const std::string& tmp : {(home / "gone").string(), (home / "file").string(), std::string("tmp")}) {
    SCOPED_TRACE(tmp);
    ScopedEnv env("TMPDIR", tmp);
    auto dir = instance_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, std::filesystem::path("/tmp") / ("tallowick-" + std::to_string(::getuid())));
  }
}

}  // namespace
}  // namespace tallowick::platform
