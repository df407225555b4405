// A tiny HTTP/1.1 server on 127.0.0.1 for tests of HTTP clients: each
// connection is handled on its own thread by a handler that sees the parsed
// request and returns the raw bytes to answer (or nothing, to close the
// connection without an answer).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tallowick::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;  // path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(const std::string& name) const;  // case-insensitive, "" when absent
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<std::string(const ReceivedRequest&)>;

  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;
  // True once the server is being stopped: handlers that stall wait for it.
  bool stopping() const { return stopping_; }

  // A complete response with Content-Length.
  static std::string response(int status, const std::string& reason, const std::string& body,
                              const std::vector<std::pair<std::string, std::string>>& headers = {});

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
};

// A handler that serves the files under `root` to GET requests (the query
// left out): a path that names a folder serves its index.html; a path with a
// ".." segment, and anything missing, answers 404. ".html" files go out as
// text/html, files named "json" or "*.json" as application/json.
LoopbackHttpServer::Handler static_files_handler(std::filesystem::path root);

// Holds a handler's answer until the test releases it, whatever way the
// test ends: a handler waits on `opened`.
struct Gate {
  std::promise<void> promise;
  std::shared_future<void> opened = promise.get_future().share();
  bool open = false;
  void release() {
    if (!open) promise.set_value();
    open = true;
  }
  ~Gate() { release(); }
};

// A TCP port on 127.0.0.1 that nothing listens on, kept for the servers of
// this test for as long as its process runs: the port stays bound here
// (SO_REUSEADDR, never listening), so that no bind to port 0 and no outgoing
// connection of a test running beside this one is given it, while a server
// that sets SO_REUSEADDR too (Python's http.server, the stand-in and the
// program's own probe of a free port among them) can listen there. Until one
// does, a connection to it is refused.
std::uint16_t unused_loopback_port();

}  // namespace tallowick::testing
