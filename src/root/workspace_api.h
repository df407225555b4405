// Requests to the workspace API of the local assistant server, with the
// program's own work as the fallback when the server cannot be reached.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "server_api/server_requests.h"

namespace tallowick {

// When the program does the work itself instead of the server.
enum class LocalFallback {
  // No status arrived: no connection, a reset, or no answer in time.
  WithoutAnswer,
  // No connection could be made. A server that took the request but did not
  // answer in time may still be working on it, so that is an error.
  WithoutConnection,
};

struct WorkspaceApiRequest {
  std::uint16_t port = 0;
  std::string_view route;  // kWorkspaceExportRoute or kWorkspaceImportRoute
  Json body;
  std::string parse_error_prefix;  // before the reader's text when a success answer is no JSON
  LocalFallback fallback = LocalFallback::WithoutAnswer;
  std::chrono::milliseconds timeout = kWorkspaceBackupTimeout;
};

// POSTs the body as JSON to the route on 127.0.0.1 at the port, without a proxy.
// A success status answers the server's JSON with the keys of its objects
// sorted; another status answers "Backend returned <status> <reason>: <body>";
// without a server, as `fallback` says, answers what `local` answers.
Result<Json> ask_workspace_api(const WorkspaceApiRequest& request, const std::function<Result<Json>()>& local);

}  // namespace tallowick
