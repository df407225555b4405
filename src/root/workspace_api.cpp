#include "root/workspace_api.h"

#include "core/text.h"
#include "platform/http_client.h"

namespace tallowick {

namespace {

std::string backend_returned(const platform::HttpResponse& response) {
  return "Backend returned " + response.status_text() + ": " + lossy_utf8(response.body);
}

}  // namespace

Result<Json> ask_workspace_api(const WorkspaceApiRequest& request, const std::function<Result<Json>()>& local) {
  platform::HttpResult result =
      platform::http_send(workspace_request(request.port, request.route, request.body, request.timeout));
  if (!result) {
    const platform::HttpError& error = result.error();
    if (error.kind == platform::HttpErrorKind::InvalidRequest) return fail("http client error: " + error.message);
    // Once the status has arrived the server has answered; only its body
    // broke off. An error status is the answer, with what came of its body.
    if (error.status_received && !error.received.success()) return fail(backend_returned(error.received));
    if (error.status_received) return fail(request.parse_error_prefix + ": " + error.message);
    const bool no_connection = error.kind == platform::HttpErrorKind::Connect;
    if (no_connection || request.fallback == LocalFallback::WithoutAnswer) return local();
    return fail("Backend request failed: " + error.message);
  }
  const platform::HttpResponse& response = result.response();
  if (!response.success()) return fail(backend_returned(response));
  // A free-form answer of another program: a repeated key is no error, its
  // last value counts.
  auto json = parse_json_lenient(response.body);
  if (!json) return fail(request.parse_error_prefix + ": " + json.error());
  return with_sorted_keys(std::move(*json));
}

}  // namespace tallowick
