// The assistant server's HTTP API as the program calls it: each route on
// 127.0.0.1 at a workspace's port, and how long the program waits for it.
// Requests go directly, never through a proxy: the server is this machine's.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "platform/http_client.h"

namespace tallowick {

inline constexpr std::string_view kHealthRoute = "/api/health";
inline constexpr std::string_view kShutdownRoute = "/api/shutdown";
inline constexpr std::string_view kDiagnosticsRoute = "/api/diagnostics";
inline constexpr std::string_view kWorkspaceExportRoute = "/api/workspace/export";
inline constexpr std::string_view kWorkspaceImportRoute = "/api/workspace/import";
inline constexpr std::string_view kWebConsoleRoute = "/web";

// How long a diagnosis waits for the server's port to accept a connection
// before it asks at all.
inline constexpr std::chrono::milliseconds kDiagnosticsConnectTimeout = std::chrono::seconds(2);
// A backup the server writes or restores may take minutes.
inline constexpr std::chrono::milliseconds kWorkspaceBackupTimeout = std::chrono::seconds(300);

// "http://127.0.0.1:<port><route>".
std::string server_url(std::uint16_t port, std::string_view route);

// GET /api/health, 3 s: is a server there, and which version and pid.
platform::HttpRequest health_request(std::uint16_t port);

// POST /api/shutdown, 3 s: the graceful stop.
platform::HttpRequest shutdown_request(std::uint16_t port);

// GET /api/diagnostics, 6 s: the server's own diagnosis.
platform::HttpRequest diagnostics_request(std::uint16_t port);

// POST of `body` as JSON to one of the workspace routes (backup export and
// import).
platform::HttpRequest workspace_request(std::uint16_t port, std::string_view route, const Json& body,
                                        std::chrono::milliseconds timeout);

}  // namespace tallowick
