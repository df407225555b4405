#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "testing/fixtures.h"
#include "testing/loopback_http_server.h"

namespace tallowick::platform {
namespace {

using testing::LoopbackHttpServer;
using testing::ReceivedRequest;
using namespace std::chrono_literals;

HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

// Waits until the server is being stopped: a server that never answers.
void stall(const LoopbackHttpServer& server) {
  while (!server.stopping()) std::this_thread::sleep_for(10ms);
}

TEST(HttpClient, SendsMethodHeadersAndBodyAndCollectsTheAnswer) {
  ReceivedRequest seen;
  LoopbackHttpServer server([&](const ReceivedRequest& r) {
    seen = r;
    return LoopbackHttpServer::response(404, "Not Found", "没有", {{"X-Reply", "yes"}});
  });
  HttpRequest req;
  req.method = "PATCH";
  req.url = server.url("/api/x?y=1");
  req.headers = {{"Content-Type", "application/json"}, {"X-Empty", ""}};
  req.body = R"({"a":1})";
  req.user_agent = "tallowick-desktop/1.0";
  HttpResult r = http_send(req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r.response().status, 404);
  EXPECT_EQ(r.response().status_text(), "404 Not Found");
  EXPECT_FALSE(r.response().success());
  EXPECT_EQ(r.response().body, "没有");
  EXPECT_EQ(r.response().header("x-reply"), "yes");
  EXPECT_EQ(seen.method, "PATCH");
  EXPECT_EQ(seen.target, "/api/x?y=1");
  EXPECT_EQ(seen.body, R"({"a":1})");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.header("User-Agent"), "tallowick-desktop/1.0");
  EXPECT_EQ(seen.header("Expect"), "");
  bool has_empty = false;
  for (const auto& [k, v] : seen.headers) has_empty |= k == "X-Empty" && v.empty();
  EXPECT_TRUE(has_empty);
}

TEST(HttpClient, PostWithoutBodySendsAnEmptyOne) {
  ReceivedRequest seen;
  LoopbackHttpServer server([&](const ReceivedRequest& r) {
    seen = r;
    return LoopbackHttpServer::response(200, "OK", "{}");
  });
  HttpRequest req = get(server.url("/api/shutdown"));
  req.method = "POST";
  ASSERT_TRUE(http_send(req));
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.header("Content-Length"), "0");
}

TEST(HttpClient, FailuresAreToldApart) {
  struct Case {
    std::string name;
    std::function<std::string(const LoopbackHttpServer&)> answer;
    HttpErrorKind kind;
    bool status_received;
  };
  const Case cases[] = {
      {"no answer at all", [](const LoopbackHttpServer& s) { stall(s); return std::string(); }, HttpErrorKind::Timeout, false},
      {"answer cut short", [](const LoopbackHttpServer&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial"); },
       HttpErrorKind::Transfer, true},
      {"closed without answer", [](const LoopbackHttpServer&) { return std::string(); }, HttpErrorKind::Transfer, false},
      // Another program on the port: its reply has no status line.
      {"reply that is not HTTP", [](const LoopbackHttpServer&) { return std::string("SSH-2.0-OpenSSH_9.2\r\n"); },
       HttpErrorKind::Transfer, false},
  };
  for (const auto& c : cases) {
    const LoopbackHttpServer* self = nullptr;
    LoopbackHttpServer server([&](const ReceivedRequest&) { return c.answer(*self); });
    self = &server;
    HttpRequest req = get(server.url("/"));
    req.timeout = 300ms;
    HttpResult r = http_send(req);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().message;
    EXPECT_EQ(r.error().status_received, c.status_received) << c.name;
    if (c.status_received) {
      EXPECT_EQ(r.error().received.status, 200) << c.name;
      EXPECT_EQ(r.error().received.body, "partial") << c.name << ": what arrived of the body";
    }
    EXPECT_EQ(r.error().message.rfind("error sending request for url (" + server.url("/") + "): ", 0), 0u);
  }

  HttpResult refused = http_send(get("http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::Connect) << refused.error().message;
  EXPECT_TRUE(refused.error().connection_refused);

  const std::string nul_url = "http://127.0.0.1:9/a" + std::string("\0/b", 3);
  for (const std::string& bad : {std::string("not a url"), std::string("ftp://127.0.0.1/x"),
                                 std::string("file:///etc/passwd"), nul_url}) {
    HttpResult r = http_send(get(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, HttpErrorKind::InvalidRequest) << bad << ": " << r.error().message;
  }
  const std::pair<std::string, std::string> bad_headers[] = {
      {"", "v"}, {"a b", "v"}, {"a:b", "v"}, {std::string("a\0b", 3), "v"}, {"X", "a\r\nInjected: 1"},
      {"X", std::string("a\0b", 3)}};
  for (const auto& header : bad_headers) {
    HttpRequest r = get("http://127.0.0.1:9/");
    r.headers = {header};
    HttpResult refused_header = http_send(r);
    ASSERT_FALSE(refused_header) << header.first;
    EXPECT_EQ(refused_header.error().kind, HttpErrorKind::InvalidRequest) << refused_header.error().message;
  }
}

TEST(HttpClient, FollowsRedirectsUpToTheLimit) {
  LoopbackHttpServer server([&](const ReceivedRequest& r) {
    if (r.target == "/final") return LoopbackHttpServer::response(200, "OK", "arrived");
    const int n = std::stoi(r.target.substr(1));
    return LoopbackHttpServer::response(302, "Found", "", {{"Location", n == 0 ? "/final" : "/" + std::to_string(n - 1)}});
  });
  HttpResult short_chain = http_send(get(server.url("/3")));
  ASSERT_TRUE(short_chain);
  EXPECT_EQ(short_chain.response().body, "arrived");
  HttpResult long_chain = http_send(get(server.url("/12")));
  ASSERT_FALSE(long_chain);
  EXPECT_EQ(long_chain.error().kind, HttpErrorKind::Transfer);
}

TEST(HttpClient, FollowsRedirectsItselfOnlyToAllowedTargets) {
  std::vector<ReceivedRequest> seen;
  std::mutex mutex;
  LoopbackHttpServer server([&](const ReceivedRequest& r) {
    {
      std::lock_guard lock(mutex);
      seen.push_back(r);
    }
    if (r.target.starts_with("/to?")) {
      const auto amp = r.target.find('&');
      return LoopbackHttpServer::response(std::stoi(r.target.substr(4, 3)), "Moved", "moved",
                                          {{"Location", r.target.substr(amp + 1)}});
    }
    return LoopbackHttpServer::response(200, "OK", "arrived");
  });
  auto send = [&](const std::string& target, const std::string& method) {
    seen.clear();
    HttpRequest r = get(server.url(target));
    r.method = method;
    r.body = "payload";
    r.headers = {{"Content-Type", "text/plain"}, {"Authorization", "Bearer s"}};
    r.redirect_allowed = [](std::string_view url) { return url.find("allowed") != std::string_view::npos; };
    return http_send(r);
  };
  HttpResult see_other = send("/to?303&/allowed", "POST");
  ASSERT_TRUE(see_other);
  EXPECT_EQ(see_other.response().body, "arrived");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_EQ(seen[1].header("Content-Type"), "");
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer s");

  HttpResult repeat = send("/to?307&/allowed", "PUT");
  ASSERT_TRUE(repeat);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "PUT");
  EXPECT_EQ(seen[1].body, "payload");

  HttpResult refused = send("/to?302&/elsewhere", "GET");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused.response().status, 302);
  EXPECT_EQ(refused.response().body, "moved");
  EXPECT_EQ(seen.size(), 1u);

  HttpResult other_origin = send("/to?302&http://localhost:" + std::to_string(server.port()) + "/allowed", "GET");
  ASSERT_TRUE(other_origin);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].header("Authorization"), "");

  std::string loop = "/allowed";
  for (int i = 0; i < 11; ++i) loop = "/to?302&" + loop;
  HttpResult too_many = send(loop, "GET");
  ASSERT_FALSE(too_many);
  EXPECT_NE(too_many.error().message.find("too many redirects"), std::string::npos);
}

TEST(HttpClient, StreamsTheBodyAndStopsWhenAsked) {
  const std::string body(200000, 'x');
  LoopbackHttpServer server([&](const ReceivedRequest&) { return LoopbackHttpServer::response(201, "Created", body); });
  int status = 0;
  std::string got;
  HttpStream stream{[&](const HttpResponse& head) {
                      status = head.status;
                      return true;
                    },
                    [&](std::string_view chunk) {
                      got.append(chunk);
                      return true;
                    }};
  HttpResult r = http_send(get(server.url("/")), &stream);
  ASSERT_TRUE(r);
  EXPECT_EQ(status, 201);
  EXPECT_EQ(got, body);
  EXPECT_TRUE(r.response().body.empty());

  HttpStream stop{nullptr, [](std::string_view) { return false; }};
  HttpResult stopped = http_send(get(server.url("/")), &stop);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, HttpErrorKind::Aborted);
}

TEST(HttpClient, ProxyOnlyWhenGivenForTheSchemeAndNeverForExemptHosts) {
  ReceivedRequest via_proxy;
  LoopbackHttpServer proxy([&](const ReceivedRequest& r) {
    via_proxy = r;
    return LoopbackHttpServer::response(200, "OK", "from proxy");
  });
  LoopbackHttpServer target([&](const ReceivedRequest&) { return LoopbackHttpServer::response(200, "OK", "direct"); });
  // libcurl on its own would take this one.
  testing::ScopedEnv http_proxy("http_proxy", proxy.url(""));
  struct Case {
    std::optional<ProxySettings> proxy;
    std::string body;
  };
  const Case cases[] = {
      {std::nullopt, "direct"},
      {ProxySettings{.http = proxy.url("")}, "from proxy"},
      {ProxySettings{.https = proxy.url("")}, "direct"},
      {ProxySettings{.http = proxy.url(""), .no_proxy = "example.test,127.0.0.1"}, "direct"},
      {ProxySettings{.for_url = [&](const std::string&) { return proxy.url(""); }}, "from proxy"},
      {ProxySettings{.http = proxy.url(""), .for_url = [](const std::string&) { return std::string(); }}, "direct"},
  };
  for (const auto& c : cases) {
    HttpRequest r = get(target.url("/a"));
    r.proxy = c.proxy;
    EXPECT_EQ(http_send(r).response().body, c.body) << (c.proxy ? c.proxy->http + "|" + c.proxy->https : "none");
  }
  EXPECT_EQ(via_proxy.target, target.url("/a"));
  EXPECT_EQ(via_proxy.header("Accept"), "") << "no header of the client's own";
}

TEST(HttpClient, ResolvesRedirectTargets) {
  const std::string base = "http://127.0.0.1:8000/api/a?x=1";
  EXPECT_EQ(resolve_url(base, "/b"), "http://127.0.0.1:8000/b");
  EXPECT_EQ(resolve_url(base, "c"), "http://127.0.0.1:8000/api/c");
  EXPECT_EQ(resolve_url(base, "//example.test/d"), "http://example.test/d");
  EXPECT_EQ(resolve_url(base, "https://localhost/e"), "https://localhost/e");
  EXPECT_EQ(resolve_url("not a url", "/b"), std::nullopt);
}

}  // namespace
}  // namespace tallowick::platform
