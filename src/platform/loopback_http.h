// Requests to servers on this machine (the assistant server the window talks
// to from its first second) go over a plain socket of the client's own:
// libcurl and the TLS, SSH and LDAP libraries it pulls in are then never
// loaded by a program that talks only to its own server. The exchange
// behaves as libcurl's does, down to the request's bytes and the error texts.
#pragma once

#include <optional>
#include <string>

#include "platform/http_client.h"
#include "platform/http_parts.h"

namespace tallowick::platform {

// The URL of `request` when it goes to this machine directly: plain http to
// 127.0.0.0/8, [::1] or localhost, no proxy for it, and nothing that only
// libcurl would send (credentials in the URL, an Expect or Transfer-Encoding
// of the caller's, a body with HEAD). None: libcurl sends it.
std::optional<HttpUrl> loopback_url(const HttpRequest& request);

// One exchange with one URL of loopback_url(); a redirect is an answer like
// any other. The body always goes to `stream`. `prefix` starts every error
// message.
HttpResult loopback_exchange(const HttpRequest& request, const HttpUrl& url, const HttpStream& stream,
                             const std::string& prefix, const Deadlines& deadlines);

}  // namespace tallowick::platform
