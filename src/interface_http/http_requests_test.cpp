/*
 * Checks the two interface requests against local test routes, a loopback server of the test's
 * own, the proxy variables and, in a child process, the desktop's proxy settings. The tests look
 * at what the server received (method, headers, target) and at the exact texts of answers and
 * failures, so a change to the message formats or to what is sent shows here.
 */
#include "interface_http/http_requests.h"

#include <gtest/gtest.h>

#include <mutex>
#include <utility>

#include "core/json.h"
#include "testing/http_test_fixture.h"
#include "testing/loopback_http_server.h"

namespace tallowick {
namespace {

using testing::test_route;

// Reports a failed request with its URL and then answers an empty Json, so the checks that follow
// fail instead of the test stopping.
Json proxied(const std::string& url, std::optional<std::string> method = std::nullopt,
             std::optional<HeaderMap> headers = std::nullopt, std::optional<std::string> body = std::nullopt,
             std::optional<std::uint64_t> timeout_secs = std::nullopt) {
  auto r = http_proxy_request_blocking(url, std::move(method), std::move(headers), std::move(body), timeout_secs);
  EXPECT_TRUE(r) << url << ": " << (r ? "" : r.error());
  return r ? Json::parse(*r) : Json();
}

TEST(HttpGetJson, AnswersTheBodyAsItIsAndFailsOnErrorStatuses) {
  // The latin1 route's body comes back as the UTF-8 text café, decoded by the charset its
  // Content-Type names.
  EXPECT_EQ(http_get_json_blocking(test_route("/test/large?bytes=10")).value_or("?"), "0123456789");
  EXPECT_EQ(http_get_json_blocking(test_route("/test/latin1")).value_or("?"), "café");

  // An error status fails at once, whatever its body does: one that never
  // ends or that breaks off is neither waited for nor read.
  testing::LoopbackHttpServer cut_short([](const testing::ReceivedRequest&) {
    // The head promises 100 bytes, but only four follow before the connection ends: a body that
    // breaks off.
    return std::string("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100\r\n\r\nbusy");
  });
  const struct {
    std::string url;
    std::string status;
  } errors[] = {{test_route("/test/not-found-body"), "client error (404 Not Found)"},
                {test_route("/test/endless?ms=20&status=500&for=an-error-status"),
                 "server error (500 Internal Server Error)"},
                {cut_short.url("/"), "server error (503 Service Unavailable)"}};
  // Each failure text carries the URL twice and says client for 4xx and server for 5xx, with the
  // reason phrase the server sent.
  for (const auto& e : errors) {
    EXPECT_EQ(http_get_json_blocking(e.url).error(),
              "HTTP GET failed (" + e.url + "): HTTP status " + e.status + " for url (" + e.url + ")");
  }
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/";
  // No status comes for these (a scheme other than http or https, a text that is no URL, a refused
  // connection), so each fails with the GET prefix. The rfind at 0 checks only that prefix, since
  // the rest is the client's own text.
  for (const std::string& url : {std::string("file:///etc/passwd"), std::string("not a url"), refused}) {
    auto r = http_get_json_blocking(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().rfind("HTTP GET failed (" + url + "): ", 0), 0u) << r.error();
  }
}

TEST(HttpProxyRequest, SendsWhatTheInterfaceAsksWithThisProgramsUserAgent) {
  struct Case {
    std::optional<std::string> method;
    std::string sent;
  };
  // Case does not matter; PATCH and OPTIONS, like no method at all, go out as GET.
  const Case cases[] = {{std::nullopt, "GET"}, {"post", "POST"}, {"PUT", "PUT"},
                        {"delete", "DELETE"},  {"PATCH", "GET"}, {"options", "GET"}};
  // Quotes, a backslash, a new line and multi-byte text pass through the JSON escaping twice, in
  // the echo and in the answer, and must come back the same.
  const std::string body = "\"quoted\" \\ back\nslash 中文";
  for (const auto& c : cases) {
    const Json answer = proxied(test_route("/test/echo"), c.method, HeaderMap{{"X-Key", "k"}}, body);
    EXPECT_EQ(answer["status"], 200);
    const Json seen = Json::parse(answer["body"].get<std::string>());
    EXPECT_EQ(seen["method"], c.sent);
    EXPECT_EQ(seen["body"], body);  // sent whatever the method
    // The echo route lists headers as pairs; putting them in a map makes the comparison ignore
    // their order. Content-Length is body.size(), a count of bytes, not of characters.
    std::map<std::string, std::string> headers;
    for (const auto& h : seen["headers"]) headers[h[0]] = h[1];
    // The caller's headers and the user agent; no type is added to the body.
    EXPECT_EQ(headers, (std::map<std::string, std::string>{
                           {"Host", "127.0.0.1:" + std::to_string(testing::test_routes_server().port())},
                           {"User-Agent", "tallowick-desktop/1.0"},
                           {"X-Key", "k"},
                           {"Content-Length", std::to_string(body.size())}}));
  }

  const std::string missing = test_route("/test/not-found-body");
  auto raw = http_proxy_request_blocking(missing, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  // The exact text shows the answer's form: status first, no spaces, and a 404 answered, not
  // failed.
  EXPECT_EQ(raw.value_or("?"), R"({"status":404,"body":"nothing here"})");
  EXPECT_EQ(proxied(test_route("/test/latin1"))["body"], "café");
}

TEST(HttpProxyRequest, FailuresNameTheMethodOrTheBody) {
  // "patch" is sent as GET, yet the failure names PATCH, the method as asked, upper-cased.
  auto file = http_proxy_request_blocking("file:///etc/passwd", "patch", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().rfind("HTTP PATCH failed (file:///etc/passwd): ", 0), 0u) << file.error();

  // The time-out bounds the head, and then the body, each on its own.
  const std::string late = test_route("/test/slow-head?secs=30");
  // A limit of 1 s against a head that takes 30 s: the failure keeps the method prefix and says it
  // timed out.
  auto head = http_proxy_request_blocking(late, std::nullopt, std::nullopt, std::nullopt, 1);
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().rfind("HTTP GET failed (" + late + "): ", 0), 0u) << head.error();
  EXPECT_NE(head.error().find("timed out"), std::string::npos) << head.error();
  // Here the head comes at once and the body never ends, so the same 1 s limit ends the body read,
  // and the text is the body one, without the method or URL.
  auto body = http_proxy_request_blocking(test_route("/test/endless?ms=50"), std::nullopt, std::nullopt, std::nullopt, 1);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().rfind("read response body failed: ", 0), 0u) << body.error();
}

TEST(HttpProxyRequest, GoesThroughTheSystemProxyExceptForExemptHosts) {
  std::string seen_target;
  testing::LoopbackHttpServer proxy([&](const testing::ReceivedRequest& r) {
    seen_target = r.target;
    return testing::LoopbackHttpServer::response(200, "OK", "via proxy");
  });
  // Only the upper-case variables are set and their lower-case twins removed, so which spelling
  // the client reads does not sway the test.
  testing::ScopedEnv upper("HTTP_PROXY", proxy.url(""));
  testing::ScopedEnv lower("http_proxy", std::nullopt);
  testing::ScopedEnv no_proxy("NO_PROXY", "localhost,127.0.0.1");
  testing::ScopedEnv no_proxy_lower("no_proxy", std::nullopt);

  EXPECT_EQ(proxied("http://example.test/models")["body"], "via proxy");
  // A request through a proxy names the full URL as its target, which is how the test sees the
  // request went that way.
  EXPECT_EQ(seen_target, "http://example.test/models");
  EXPECT_EQ(http_get_json_blocking("http://example.test/skills").value_or("?"), "via proxy");
  EXPECT_EQ(seen_target, "http://example.test/skills");
  // Cleared so that the next check shows the loopback request, exempt by NO_PROXY, never reached
  // the proxy.
  seen_target.clear();
  EXPECT_EQ(proxied(test_route("/test/not-found-body"))["status"], 404);
  EXPECT_EQ(seen_target, "");
}

// Without proxy variables the desktop's settings decide: here GNOME's,
// through GIO, in a settings file of the test's own. This machine's own
// addresses stay direct.
TEST(HttpProxyRequest, WithoutProxyVariablesTheDesktopsProxyIsUsed) {
  // The request comes from another process: nothing in this one orders the
  // server's thread before the reads here but the lock.
  std::mutex seen_mutex;
  std::string seen_target;
  auto seen = [&] {
    std::lock_guard lock(seen_mutex);
    // Reading also resets the target, so each check sees only what arrived since the last one.
    return std::exchange(seen_target, "");
  };
  testing::LoopbackHttpServer proxy([&](const testing::ReceivedRequest& r) {
    std::lock_guard lock(seen_mutex);
    seen_target = r.target;
    return testing::LoopbackHttpServer::response(200, "OK", "via the desktop's proxy");
  });
  testing::TempDir config;
  // A GSettings keyfile in the test's own config folder sets a manual HTTP proxy at the loopback
  // server.
  testing::write_text(config / "glib-2.0" / "settings" / "keyfile",
                      "[system/proxy]\nmode='manual'\n\n[system/proxy/http]\nhost='127.0.0.1'\nport=" +
                          std::to_string(proxy.port()) + "\n");
  testing::EnvChanges env = {{"XDG_CURRENT_DESKTOP", "GNOME"},
                             {"GIO_USE_PROXY_RESOLVER", "gnome"},
                             {"GSETTINGS_BACKEND", "keyfile"},
                             {"XDG_CONFIG_HOME", config.path().string()}};
  // All proxy variables, in both spellings, are removed from the child's environment, so only the
  // desktop's settings are left to decide.
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    env[name] = std::nullopt;
  }
  auto request = [&](const std::string& url) {
    // The invoke tool runs the interface's http_proxy_request in a child process with this
    // environment; its output is a JSON object whose "value" holds the answer text.
    const auto run = testing::run_tool(
        {(testing::build_dir() / "tallowick-invoke").string(), "http_proxy_request", R"({"url":")" + url + "\"}"}, env);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const Json answer = parse_json_strict(run.out).value_or(Json());
    EXPECT_EQ(answer["ok"], true) << run.out;
    // Anything but a string value gives an empty Json, so the checks that follow fail rather than
    // throw.
    return answer["value"].is_string() ? Json::parse(answer["value"].get<std::string>()) : Json();
  };
  EXPECT_EQ(request("http://example.test/models")["body"], "via the desktop's proxy");
  EXPECT_EQ(seen(), "http://example.test/models");
  // The loopback route still answers 404 directly, and seen() shows that nothing went through the
  // proxy.
  EXPECT_EQ(request(test_route("/test/not-found-body"))["status"], 404);
  EXPECT_EQ(seen(), "");
}

}  // namespace
}  // namespace tallowick
