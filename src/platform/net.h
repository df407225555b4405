// Loopback TCP ports.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_handle.h"

namespace tallowick::platform {

// True when a TCP listener can be bound to 127.0.0.1 at `port`; the listener
// is closed at once. The probe sets SO_REUSEADDR, as servers do, so a port
// whose old connections (of a server that set it too) still linger in
// TIME_WAIT counts as free, as it is for the server that binds it next.
bool loopback_port_is_free(std::uint16_t port);

// True when a TCP connection to 127.0.0.1 at `port` is accepted within
// `timeout`; it is closed at once, nothing sent.
bool loopback_port_accepts(std::uint16_t port, std::chrono::milliseconds timeout);

// The user id of a listening socket of another user that may have taken
// `connected`, a TCP connection made to an address of this machine: one on
// its peer's address or on a wildcard one, at its port. None when each such
// listener is this process's user's, or when the kernel's table of sockets
// cannot be read. Any local user can listen on a loopback port that is free,
// and a connection says nothing of who accepted it.
std::optional<std::uint32_t> foreign_loopback_listener(const FileHandle& connected);

// The pieces of a TCP client on non-blocking sockets, for callers that wait
// in short steps of their own (to check deadlines and a stop between them).
// Failures are errno values.

// A connection being made to `address`, an IPv4 or IPv6 address literal:
// done once the socket is writable, and socket_error() tells then how it went.
struct TcpConnecting {
  FileHandle socket;
  int error = 0;  // when the attempt could not even start
};
TcpConnecting tcp_connect(const std::string& address, std::uint16_t port);
// The pending error of a socket (0: none), such as a refused connection's.
int socket_error(const FileHandle& socket);
// Waits at most `timeout` until the socket can be read (or has ended) or,
// with `for_writing`, written: 1 ready, 0 the time-out, else -errno.
int socket_wait(const FileHandle& socket, bool for_writing, std::chrono::milliseconds timeout);
// Sends what the socket takes now of `bytes` (a peer that has gone raises no
// signal): the count taken, 0 when it takes nothing now, else -errno.
std::ptrdiff_t socket_send(const FileHandle& socket, std::string_view bytes);
// Reads what has arrived: the count, 0 at the end of the stream, -EAGAIN when
// nothing is there now, else -errno.
std::ptrdiff_t socket_receive(const FileHandle& socket, char* buffer, std::size_t size);

}  // namespace tallowick::platform
