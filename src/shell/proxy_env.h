// The proxy exclusions of the program's start: its own HTTP clients and every
// child reach 127.0.0.1 without a proxy.
#pragma once

#include <optional>
#include <string>

namespace tallowick {

// The new value of a NO_PROXY-style variable, or none when it stays as it is
// (it already contains "127.0.0.1"). An absent value counts as empty.
std::optional<std::string> no_proxy_with_loopback(const std::optional<std::string>& value);

// Applies it to NO_PROXY and then no_proxy, each on its own. Run before any
// other thread exists.
void exclude_loopback_from_proxies();

}  // namespace tallowick
