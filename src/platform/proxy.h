// The system's proxy settings.
#pragma once

#include "platform/http_client.h"

namespace tallowick::platform {

// The proxies of the environment: HTTP_PROXY or http_proxy for http URLs,
// HTTPS_PROXY or https_proxy for https URLs, ALL_PROXY or all_proxy for
// either when its own is not set (the upper-case name wins); the hosts of
// NO_PROXY and no_proxy together are exempt.
ProxySettings system_proxy();

}  // namespace tallowick::platform
