/*
 * Serves HTTP/1.1 to tests on a loopback port that the kernel chooses. The constructor binds and
 * listens, and an acceptor thread then starts one thread per connection. Each connection thread
 * reads a single request, passes it to the caller's handler and writes back the text the handler
 * returns before closing. The destructor stops the acceptor first and then joins every connection
 * thread.
 */
#include "testing/loopback_http_server.h"

#include "core/text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tallowick::testing {
namespace {

// Binding to port 0 lets the kernel pick a free port, and getsockname reads back which one it
// picked into *port.
int bound_socket(std::uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind failed");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL makes a peer that has gone away show up as an error return here, rather than as
    // a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Matches the name case-insensitively and answers the first such header; a missing header and an
// empty value both answer "".
std::string ReceivedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (ascii_lowercase(k) == ascii_lowercase(name)) return v;
  }
  return "";
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = bound_socket(&port_);
  if (::listen(listen_fd_, 64) != 0) throw std::runtime_error("listen failed");
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // Set before the shutdown so that the failing accept makes accept_loop return rather than retry.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  // connections_ is taken only after the acceptor has been joined, so no thread can be added after
  // the swap. Idle connection threads see stopping_ at their next 100 ms poll.
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
}

std::string LoopbackHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string LoopbackHttpServer::response(int status, const std::string& reason, const std::string& body,
                                         const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  // Every reply closes the connection, so serve() handles exactly one request per connection.
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return out;
}

void LoopbackHttpServer::accept_loop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void LoopbackHttpServer::serve(int fd) {
  std::string data;
  char buf[8192];
  std::size_t head_end = std::string::npos;
  ReceivedRequest req;
  std::size_t content_length = 0;
  for (;;) {
    // The head is parsed once, when the first blank line arrives; later rounds only wait for the
    // rest of the body.
    if (head_end == std::string::npos) {
      head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const std::string head = data.substr(0, head_end);
        std::size_t pos = head.find("\r\n");
        const std::string request_line = head.substr(0, pos);
        // The method runs up to the first space and the target up to the second, so "GET /a?b
        // HTTP/1.1" gives "GET" and "/a?b".
        const auto sp1 = request_line.find(' ');
        const auto sp2 = request_line.find(' ', sp1 + 1);
        req.method = request_line.substr(0, sp1);
        req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
        // pos sits on the CRLF before each header line. Lines with no colon are skipped, and only
        // leading spaces are trimmed from a value.
        while (pos != std::string::npos && pos < head.size()) {
          const std::size_t next = head.find("\r\n", pos + 2);
          const std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
          if (const auto colon = line.find(':'); colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            req.headers.emplace_back(line.substr(0, colon), value);
          }
          pos = next;
        }
        const std::string cl = req.header("Content-Length");
        content_length = cl.empty() ? 0 : std::stoul(cl);
      }
    }
    // For example, a head ending at offset 40 with Content-Length 10 needs 54 bytes: the head, the
    // four-byte blank line, then the body.
    if (head_end != std::string::npos && data.size() >= head_end + 4 + content_length) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) == 0) {
      if (stopping_) break;
      continue;
    }
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  // A connection that ends or stops before its head is complete never reaches the handler and is
  // closed without an answer.
  if (head_end != std::string::npos) {
    req.body = data.substr(head_end + 4, content_length);
    const std::string answer = handler_(req);
    // An empty answer sends nothing, so the client sees the connection close with no reply.
    if (!answer.empty()) send_all(fd, answer);
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

LoopbackHttpServer::Handler static_files_handler(std::filesystem::path root) {
  return [root = std::move(root)](const ReceivedRequest& request) {
    // The query string is dropped, and relative_path() strips the leading slash so that the path
    // lands under root; any ".." part answers 404.
    const std::string path = request.target.substr(0, request.target.find('?'));
    const std::filesystem::path relative = std::filesystem::path(path).relative_path();
    const bool escapes = std::any_of(relative.begin(), relative.end(), [](const auto& part) { return part == ".."; });
    std::filesystem::path file = root / relative;
    if (std::filesystem::is_directory(file)) file /= "index.html";
    std::ifstream in(file, std::ios::binary);
    if (request.method != "GET" || escapes || !std::filesystem::is_regular_file(file) || !in) {
      return LoopbackHttpServer::response(404, "Not Found", "not found");
    }
    std::ostringstream body;
    body << in.rdbuf();
    const std::string name = file.filename().string();
    // The type is chosen from the file name alone: a name ending ".html" is HTML, a name that is
    // "json" or ends ".json" is JSON, and anything else is octet-stream.
    const char* type = name.ends_with(".html")                       ? "text/html; charset=utf-8"
                       : name == "json" || name.ends_with(".json") ? "application/json"
                                                                    : "application/octet-stream";
    return LoopbackHttpServer::response(200, "OK", body.str(), {{"Content-Type", type}});
  };
}

std::uint16_t unused_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The kernel picks the port, and getsockname reads back which one it picked.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("bind failed");
  }
  // The socket stays open, never listening, until this process ends.
  return ntohs(addr.sin_port);
}

}  // namespace tallowick::testing
