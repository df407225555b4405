/*
 * Builds the program's requests to the assistant server; every URL comes from server_url, so each
 * one goes to 127.0.0.1.
 */
#include "server_api/server_requests.h"

namespace tallowick {

using namespace std::chrono_literals;

std::string server_url(std::uint16_t port, std::string_view route) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(route);
}

platform::HttpRequest health_request(std::uint16_t port) {
  return {.url = server_url(port, kHealthRoute), .timeout = 3s};
}

platform::HttpRequest shutdown_request(std::uint16_t port) {
  return {.method = "POST", .url = server_url(port, kShutdownRoute), .timeout = 3s};
}

platform::HttpRequest diagnostics_request(std::uint16_t port) {
  return {.url = server_url(port, kDiagnosticsRoute), .timeout = 6s};
}

platform::HttpRequest workspace_request(std::uint16_t port, std::string_view route, const Json& body,
                                        std::chrono::milliseconds timeout) {
  // The caller picks the timeout, for example kWorkspaceBackupTimeout for export and import.
  return {.method = "POST",
          .url = server_url(port, route),
          .headers = {{"Content-Type", "application/json"}},
          .body = to_json_text(body),
          .timeout = timeout};
}

}  // namespace tallowick
