#include "testing/standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

#include "testing/fixtures.h"
#include "testing/loopback_http_server.h"

namespace tallowick::testing {
namespace {

namespace fs = std::filesystem;

// A listener bound without SO_REUSEADDR, as a bind to port 0 or an outgoing
// connection of another test running beside this one would take a free port.
int plain_listener(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 8) == 0) return fd;
  ::close(fd);
  return -1;
}

TEST(StandinServerTest, ThePortItIsGivenIsNobodyElsesWhileItStarts) {
  TempDir workspace;
  // Another test's listener grabs the port as soon as the workspace names
  // it, while the stand-in is still on its way to listening there.
  std::atomic<bool> done{false};
  int taken = -1;
  std::thread other([&] {
    while (!done && !fs::exists(workspace / ".env")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (done) return;
    std::smatch port;
    const std::string env = read_text(workspace / ".env");
    if (std::regex_search(env, port, std::regex(R"(API_PORT=(\d+))"))) {
      taken = plain_listener(static_cast<std::uint16_t>(std::stoi(port[1])));
    }
  });
  std::unique_ptr<StandinServer> server;
  try {
    server = std::make_unique<StandinServer>(workspace.path(),
                                             std::map<std::string, std::string>{{"TALLOWICK_STANDIN_START_DELAY", "1"}});
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  done = true;
  other.join();
  EXPECT_EQ(taken, -1) << "another listener took the port";
  if (taken >= 0) ::close(taken);
  ASSERT_TRUE(server);
  EXPECT_NE(server->output().find("listening on http://127.0.0.1:" + std::to_string(server->port())),
            std::string::npos)
      << server->output();
}

}  // namespace
}  // namespace tallowick::testing
