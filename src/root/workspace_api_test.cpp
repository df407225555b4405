/*
 * Drives ask_workspace_api against a LoopbackHttpServer, which hands each request it receives to a
 * handler and sends back the raw HTTP text that the handler returns. ServerAnswers checks how each
 * status and body become JSON or an error text, and that the local work never runs once a status
 * has come. ImportRequestBody checks the import route and body. LocalWorkOnlyWithoutAServer
 * checks, for three ways of getting no answer, when the export and the import do their work
 * locally.
 */
#include "root/workspace_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "root/workspace_backup_export.h"
#include "root/workspace_backup_import.h"
#include "testing/loopback_http_server.h"

namespace tallowick {
namespace {

using testing::LoopbackHttpServer;
using testing::ReceivedRequest;
using ::testing::StartsWith;

// Answers of the server, as the commands pass them on.
TEST(WorkspaceApi, ServerAnswers) {
  struct Case {
    std::string answer;  // raw HTTP response
    std::string want;    // the JSON, or the error text
  };
  // Keys are sorted at every depth, inside array elements too, so {"d":1,"c":2} becomes
  // {"c":2,"d":1}, while an array keeps its order, as [3,1] shows. The phrase after the status
  // number is the standard one for the code, not the server's own: 404 "Nope" reads "Not Found",
  // and 599 reads "<unknown status code>".
  const Case cases[] = {
      {LoopbackHttpServer::response(200, "OK", R"({"status":"ok","path":"/p","b":{"y":1,"x":[{"d":1,"c":2}]}})"),
       R"({"b":{"x":[{"c":2,"d":1}],"y":1},"path":"/p","status":"ok"})"},
      {LoopbackHttpServer::response(201, "Created", "[3,1]"), "[3,1]"},
      // Another program's JSON: the last of a repeated key counts.
      {LoopbackHttpServer::response(200, "OK", R"({"status":"ok","path":"/p","status":"done"})"),
       R"({"path":"/p","status":"done"})"},
      {LoopbackHttpServer::response(200, "OK", ""), "parse response: "},
      {LoopbackHttpServer::response(200, "OK", "{\"a\":1} trailing"), "parse response: "},
      {LoopbackHttpServer::response(404, "Nope", "no such route"), "Backend returned 404 Not Found: no such route"},
      {LoopbackHttpServer::response(418, "Teapot", ""), "Backend returned 418 I'm a teapot: "},
      {LoopbackHttpServer::response(599, "Odd", "x"), "Backend returned 599 <unknown status code>: x"},
      // A body that breaks off: what arrived of it.
      {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\npartial",
       "Backend returned 500 Internal Server Error: partial"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\"", "parse response: error sending request"},
  };
  // A new server for each case, so `received` holds only the request of that case.
  for (const Case& c : cases) {
    ReceivedRequest received;
    LoopbackHttpServer server([&](const ReceivedRequest& r) {
      received = r;
      return c.answer;
    });
    bool local_ran = false;
    // The export request with user data and without media; the body checked below has its keys in
    // sorted order and keeps the space in the folder name.
    auto result = ask_workspace_api(workspace_export_request("/out dir", true, false, server.port()), [&] {
      local_ran = true;
      return Result<Json>(Json());
    });
    // Every case here gets a status line, even the bodies that break off, so the local work must
    // never run.
    EXPECT_FALSE(local_ran) << c.want;
    // A failure is matched by its start only: after "parse response: " comes the reader's own
    // message, whose wording these cases leave open.
    if (result) {
      EXPECT_EQ(to_json_text(*result), c.want);
    } else {
      EXPECT_THAT(result.error(), StartsWith(c.want));
    }
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.target, "/api/workspace/export");
    EXPECT_EQ(received.header("Content-Type"), "application/json");
    EXPECT_EQ(received.body, R"({"include_media":false,"include_userdata":true,"output_dir":"/out dir"})");
  }
}

TEST(WorkspaceApi, ImportRequestBody) {
  ReceivedRequest received;
  LoopbackHttpServer server([&](const ReceivedRequest& r) {
    received = r;
    return LoopbackHttpServer::response(200, "OK", "{}");
  });
  // The non-ASCII file name is checked below as it arrives in the body, as plain UTF-8 and not
  // escaped.
  auto result = ask_workspace_api(workspace_import_request("/b/备份.zip", server.port()), [] { return Result<Json>(Json()); });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(received.target, "/api/workspace/import");
  EXPECT_EQ(received.body, R"({"zip_path":"/b/备份.zip"})");
}

// The export writes its own archive whenever no answer came; the import
// restores only when nothing listened, since a server that took the request
// may still be restoring.
TEST(WorkspaceApi, LocalWorkOnlyWithoutAServer) {
  // Declared before the server is built so that its handler can ask this very server whether it is
  // stopping; until then the handler holds the request open, and the client runs into its timeout.
  std::unique_ptr<LoopbackHttpServer> stalling;
  stalling = std::make_unique<LoopbackHttpServer>([&](const ReceivedRequest&) {
    while (!stalling->stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::string();
  });
  // Returns no text at all; the case table treats this as a connection closed before any status.
  LoopbackHttpServer hanging_up([](const ReceivedRequest&) { return std::string(); });
  // A loopback port that nothing listens on, so the connection itself fails.
  const std::uint16_t nobody = testing::unused_loopback_port();

  struct Case {
    std::string label;
    std::uint16_t port;
    bool export_local, import_local;
  };
  // Export falls back in all three rows, import only where nothing listens, because a server that
  // took the request may still be restoring.
  const Case cases[] = {
      {"nothing listens", nobody, true, true},
      {"no answer in time", stalling->port(), true, false},
      {"connection closed without an answer", hanging_up.port(), true, false},
  };
  for (const Case& c : cases) {
    // Each request is a copy, so its timeout can be shortened here.
    for (WorkspaceApiRequest request : {workspace_export_request("/o", false, false, c.port),
                                        workspace_import_request("/z.zip", c.port)}) {
      const bool is_export = request.route.ends_with("export");
      // Keeps the stalling case short instead of waiting out the default backup timeout.
      request.timeout = std::chrono::milliseconds(500);
      bool local_ran = false;
      auto result = ask_workspace_api(request, [&] {
        local_ran = true;
        return Result<Json>(Json("local"));
      });
      EXPECT_EQ(local_ran, is_export ? c.export_local : c.import_local) << c.label << " " << request.route;
      if (local_ran) {
        EXPECT_TRUE(result && *result == "local") << c.label;
      } else {
        // Without the local work, the only failure left is the one for a request that got no
        // status.
        ASSERT_FALSE(result) << c.label;
        EXPECT_THAT(result.error(), StartsWith("Backend request failed: ")) << c.label;
      }
    }
  }
}

}  // namespace
}  // namespace tallowick
