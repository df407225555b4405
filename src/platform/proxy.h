// The system's proxy settings.
#pragma once

#include <string>

#include "platform/http_client.h"

namespace tallowick::platform {

// The proxies of the environment: HTTP_PROXY or http_proxy for http URLs,
// HTTPS_PROXY or https_proxy for https URLs, ALL_PROXY or all_proxy for
// either when its own is not set (the upper-case name wins). When none of
// them is set, the desktop's proxy settings decide for each URL
// (desktop_proxy_for). The hosts of NO_PROXY and no_proxy together are
// exempt either way.
ProxySettings system_proxy();

// The proxy that the desktop's settings name for `url` (GIO's resolver:
// GNOME's settings, or what libproxy finds of the desktop's), as a URL
// libcurl takes; "" for a direct connection, always for this machine's own
// addresses and for a URL that does not parse.
std::string desktop_proxy_for(const std::string& url);

}  // namespace tallowick::platform
