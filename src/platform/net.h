// Loopback TCP ports.
#pragma once

#include <chrono>
#include <cstdint>

namespace tallowick::platform {

// True when a TCP listener can be bound to 127.0.0.1 at `port`; the listener
// is closed at once. The probe sets SO_REUSEADDR, as servers do, so a port
// whose old connections (of a server that set it too) still linger in
// TIME_WAIT counts as free, as it is for the server that binds it next.
bool loopback_port_is_free(std::uint16_t port);

// True when a TCP connection to 127.0.0.1 at `port` is accepted within
// `timeout`; it is closed at once, nothing sent.
bool loopback_port_accepts(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace tallowick::platform
