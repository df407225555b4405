// The HTTP port of a workspace's server, and waiting for it to be free.
#pragma once

#include <cstdint>
#include <string_view>

namespace tallowick {

// The port of a workspace whose `.env` names none.
inline constexpr std::uint16_t kDefaultApiPort = 18900;

// API_PORT of the workspace's `.env`, else kDefaultApiPort.
std::uint16_t workspace_api_port(std::string_view workspace_id);

// True when a listener can be bound to 127.0.0.1 at the port right now.
bool is_port_free(std::uint16_t port);

// Probes the port about every 500 ms until it is free, for about 10 s at
// most. True when it became free.
bool wait_for_free_port(std::uint16_t port);

}  // namespace tallowick
