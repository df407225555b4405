// Waiting for a server's port to be free before a start.
#pragma once

#include <cstdint>

namespace tallowick {

// True when a listener can be bound to 127.0.0.1 at the port right now.
bool is_port_free(std::uint16_t port);

// Probes the port about every 500 ms until it is free, for about 10 s at
// most. True when it became free.
bool wait_for_free_port(std::uint16_t port);

}  // namespace tallowick
