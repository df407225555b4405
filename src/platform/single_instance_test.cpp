#include "platform/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include "testing/fixtures.h"

namespace tallowick::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(SingleInstance, ALaterStartHandsItsArgumentsToTheFirst) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  auto first = claim_instance("test.app", {{"prog"}, "/"});
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->has_value());

  // As the event loop does: take the message once the socket is readable.
  auto received = std::async(std::launch::async, [&] {
    pollfd readable{(**first)->listen_fd(), POLLIN, 0};
    ::poll(&readable, 1, -1);
    return (**first)->receive();
  });
  auto second = claim_instance("test.app", {{"prog", "--clean-env", "venv", "\xff"}, "/work"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->has_value()) << "the second start must not become an instance";
  auto message = received.get();
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->args, (std::vector<std::string>{"prog", "--clean-env", "venv", "\xEF\xBF\xBD"}));
  EXPECT_EQ(message->cwd, "/work");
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
  EXPECT_TRUE(claimed->has_value());
}

TEST(SingleInstance, WithoutARuntimeFolderAPrivateOneIsUsed) {
  ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
  auto dir = instance_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(std::filesystem::status(*dir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace tallowick::platform
