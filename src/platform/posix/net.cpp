/*
 * Loopback TCP helpers. tcp_connect starts a non-blocking connect; a caller waits for writability
 * with socket_wait and then reads the outcome with socket_error, as loopback_port_accepts does
 * within its timeout. loopback_port_is_free tests a port by binding it briefly.
 * foreign_loopback_listener reads the kernel's /proc socket tables to find a listener on a
 * connected peer's address that belongs to another user. socket_send and socket_receive retry on
 * EINTR and turn would-block into return values the caller can tell apart.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/file_handle.h"

namespace tallowick::platform {
namespace {

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// An address as the kernel's socket tables write it: each 32-bit word as
// hexadecimal of its value in this machine's byte order, then the port.
std::string table_address(const void* address, std::size_t size, std::uint16_t port) {
  std::string text;
  for (std::size_t at = 0; at < size; at += 4) {
    std::uint32_t word = 0;
    std::memcpy(&word, static_cast<const char*>(address) + at, 4);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", word);
    text += hex;
  }
  char hex[6];
  // The port is written as four hex digits, e.g. 8080 gives ":1F90"; six chars hold the colon, the
  // digits and the NUL.
  std::snprintf(hex, sizeof hex, ":%04X", port);
  return text + hex;
}

// Listens: the state column of the tables.
constexpr std::string_view kListening = "0A";

// The owners of the listening sockets of `table` (/proc/net/tcp or tcp6)
// bound to one of `addresses`; false when the table cannot be read.
bool listener_owners(const char* table, const std::vector<std::string>& addresses, std::vector<std::uint32_t>& owners) {
  std::ifstream in(table);
  if (!in) return false;
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    std::uint32_t uid = 0;
    // The eighth field is the owner's uid; a line that does not parse this far is skipped.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (state == kListening && std::find(addresses.begin(), addresses.end(), local) != addresses.end())
      owners.push_back(uid);
  }
  return true;
}

}  // namespace

std::optional<std::uint32_t> foreign_loopback_listener(const FileHandle& connected) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  if (::getpeername(connected.fd(), reinterpret_cast<sockaddr*>(&peer), &size) != 0) return std::nullopt;
  // Who may have taken it: a listener on its address, on the wildcard of its
  // family, or on IPv6's wildcard, which takes IPv4 too.
  const in6_addr any6 = IN6ADDR_ANY_INIT;
  std::vector<std::string> v4, v6;
  if (peer.ss_family == AF_INET) {
    const auto& p = reinterpret_cast<const sockaddr_in&>(peer);
    const std::uint16_t port = ntohs(p.sin_port);
    const in_addr any{htonl(INADDR_ANY)};
    in6_addr mapped{};
    // The IPv4-mapped form ::ffff:a.b.c.d, under which a dual-stack IPv6 socket can hold an IPv4
    // address and show up in tcp6.
    mapped.s6_addr[10] = mapped.s6_addr[11] = 0xff;
    std::memcpy(&mapped.s6_addr[12], &p.sin_addr, 4);
    v4 = {table_address(&p.sin_addr, 4, port), table_address(&any, 4, port)};
    v6 = {table_address(&any6, 16, port), table_address(&mapped, 16, port)};
  } else if (peer.ss_family == AF_INET6) {
    const auto& p = reinterpret_cast<const sockaddr_in6&>(peer);
    const std::uint16_t port = ntohs(p.sin6_port);
    v6 = {table_address(&p.sin6_addr, 16, port), table_address(&any6, 16, port)};
  } else {
    return std::nullopt;
  }
  std::vector<std::uint32_t> owners;
  // tcp6 is read for both families and tcp only for an IPv4 peer; a table that cannot be read just
  // adds no owners.
  if (!v4.empty()) listener_owners("/proc/net/tcp", v4, owners);
  listener_owners("/proc/net/tcp6", v6, owners);
  // The first owner other than the effective uid is returned; none means every listener found is
  // ours, or none was found.
  const std::uint32_t me = ::geteuid();
  for (std::uint32_t owner : owners) {
    if (owner != me) return owner;
  }
  return std::nullopt;
}

bool loopback_port_is_free(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = loopback_address(port);
  // The socket is closed at once, so the port may be taken again before the caller binds it.
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd, 1) == 0;
  ::close(fd);
  return bound;
}

bool loopback_port_accepts(std::uint16_t port, std::chrono::milliseconds timeout) {
  const TcpConnecting attempt = tcp_connect("127.0.0.1", port);
  if (attempt.error != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = socket_wait(attempt.socket, true, left);
    // Writable means the connect has finished; SO_ERROR 0 means it was accepted, and otherwise it
    // holds the error, e.g. ECONNREFUSED.
    if (ready > 0) return socket_error(attempt.socket) == 0;
    // socket_wait reports EINTR as 0, so the loop works out the time left again and waits once
    // more until the deadline passes.
    if (ready < 0 || left.count() <= 0) return false;
  }
}

TcpConnecting tcp_connect(const std::string& address, std::uint16_t port) {
  sockaddr_storage storage{};
  socklen_t size = 0;
  int family = AF_INET;
  // Only numeric addresses are taken, IPv4 tried first; a host name gives EINVAL without any
  // lookup.
  if (auto* v4 = reinterpret_cast<sockaddr_in*>(&storage); ::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    size = sizeof *v4;
  } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
             ::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = family = AF_INET6;
    v6->sin6_port = htons(port);
    size = sizeof *v6;
  } else {
    return {FileHandle(), EINVAL};
  }
  FileHandle socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.is_open()) return {FileHandle(), errno};
  // Small requests go out at once rather than waiting for more to send.
  const int on = 1;
  ::setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // A non-blocking connect usually returns EINPROGRESS, which counts as started and is returned
  // with error 0.
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&storage), size) != 0 && errno != EINPROGRESS)
    return {FileHandle(), errno};
  return {std::move(socket), 0};
}

int socket_error(const FileHandle& socket) {
  int error = 0;
  socklen_t size = sizeof error;
  // Reading SO_ERROR also clears the pending error, so a second call gives 0.
  if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

int socket_wait(const FileHandle& socket, bool for_writing, std::chrono::milliseconds timeout) {
  pollfd p{socket.fd(), static_cast<short>(for_writing ? POLLOUT : POLLIN), 0};
  // A negative timeout becomes 0, so poll returns at once rather than waiting without end.
  const int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(timeout.count(), 0)));
  // An interrupted wait looks like a timeout, so callers simply wait again; other failures come
  // back as negative errno.
  if (n < 0) return errno == EINTR ? 0 : -errno;
  return n > 0 ? 1 : 0;
}

std::ptrdiff_t socket_send(const FileHandle& socket, std::string_view bytes) {
  for (;;) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
    const ssize_t n = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno != EINTR) return -errno;
  }
}

std::ptrdiff_t socket_receive(const FileHandle& socket, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(socket.fd(), buffer, size, 0);
    if (n >= 0) return n;
    // recv gives 0 at the end of the stream, so would-block is returned as -EAGAIN to keep it
    // apart from that.
    if (errno == EWOULDBLOCK) return -EAGAIN;
    if (errno != EINTR) return -errno;
  }
}

}  // namespace tallowick::platform
