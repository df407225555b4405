/*
 * Runs http_send, url_parts and resolve_url against LoopbackHttpServer instances, each started
 * inside the test, whose handler records the request it got and returns a scripted raw answer.
 * Most tests are parameterized over the two transports: the Own variant addresses the server as
 * server.url gives it, the Curl variant as 127.1, which only libcurl reads. A test sends through
 * http_send, then checks both what the server recorded and the HttpResult that came back. Handlers
 * that stall wait on the server's stopping(), so they need a pointer to their own server, set
 * right after construction. The root-only test switches the file system uid to make another user's
 * listening socket.
 */
#include "platform/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <tuple>
#include <thread>

#include "platform/file_handle.h"
#include "testing/fixtures.h"
#include "testing/loopback_http_server.h"

namespace tallowick::platform {
namespace {

using testing::LoopbackHttpServer;
using testing::ReceivedRequest;
using namespace std::chrono_literals;

// A GET with every other field at its default: ten redirects, no time-outs, no proxy, no user
// agent.
HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

// Waits until the server is being stopped: a server that never answers.
void stall(const LoopbackHttpServer& server) {
  while (!server.stopping()) std::this_thread::sleep_for(10ms);
}

// Requests to this machine go over the client's own socket; the same tests
// run through libcurl by naming the server "127.1", which only libcurl
// reads (as 127.0.0.1).
enum class Transport { Own, Curl };

class HttpClientBoth : public ::testing::TestWithParam<Transport> {
 protected:
  std::string url(const LoopbackHttpServer& server, const std::string& path) const {
    return GetParam() == Transport::Own ? server.url(path) : "http://127.1:" + std::to_string(server.port()) + path;
  }
};

// The generator suffixes each test name with /Own or /Curl.
INSTANTIATE_TEST_SUITE_P(Transports, HttpClientBoth, ::testing::Values(Transport::Own, Transport::Curl),
                         [](const auto& info) { return info.param == Transport::Own ? "Own" : "Curl"; });

// `seen` is written inside the handler and read only after http_send has returned. The 404 still
// yields ok(): a status outside 2xx is an answer, not an HttpError. The body's non-ASCII bytes
// must arrive unchanged.
TEST_P(HttpClientBoth, SendsMethodHeadersAndBodyAndCollectsTheAnswer) {
  ReceivedRequest seen;
  LoopbackHttpServer server([&](const ReceivedRequest& r) {
    seen = r;
    return LoopbackHttpServer::response(404, "Not Found", "没有", {{"X-Reply", "yes"}});
  });
  HttpRequest req;
  req.method = "PATCH";
  req.url = url(server, "/api/x?y=1");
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
  // An empty result here stands for a missing header: the client adds no Expect of its own, even
  // with a body.
  EXPECT_EQ(seen.header("Expect"), "");
  // header() cannot tell an empty value from a missing header, so the raw list is scanned for
  // X-Empty with an empty value.
  bool has_empty = false;
  for (const auto& [k, v] : seen.headers) has_empty |= k == "X-Empty" && v.empty();
  EXPECT_TRUE(has_empty);
}

// A POST without a body must still announce Content-Length 0.
TEST_P(HttpClientBoth, PostWithoutBodySendsAnEmptyOne) {
  ReceivedRequest seen;
  LoopbackHttpServer server([&](const ReceivedRequest& r) {
    seen = r;
    return LoopbackHttpServer::response(200, "OK", "{}");
  });
  HttpRequest req = get(url(server, "/api/shutdown"));
  req.method = "POST";
  ASSERT_TRUE(http_send(req));
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.header("Content-Length"), "0");
}

// Each case maps a server behaviour to the error kind and to whether the final head counted as
// received.
TEST_P(HttpClientBoth, FailuresAreToldApart) {
  struct Case {
    std::string name;
    std::function<std::string(const LoopbackHttpServer&)> answer;
    HttpErrorKind kind;
    bool status_received;
  };
  // Only the stalled case needs its server: it waits until the server stops, so the 300ms time-out
  // below fires with no status.
  const Case cases[] = {
      {"no answer at all", [](const LoopbackHttpServer& s) { stall(s); return std::string(); }, HttpErrorKind::Timeout, false},
      {"answer cut short", [](const LoopbackHttpServer&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial"); },
       HttpErrorKind::Transfer, true},
      {"closed without answer", [](const LoopbackHttpServer&) { return std::string(); }, HttpErrorKind::Transfer, false},
      // Another program on the port: its reply has no status line.
      {"reply that is not HTTP", [](const LoopbackHttpServer&) { return std::string("SSH-2.0-OpenSSH_9.2\r\n"); },
       HttpErrorKind::Transfer, false},
  };
  // One server per case. `self` is captured by reference and set on the next line, before any
  // request can reach the handler.
  for (const auto& c : cases) {
    const LoopbackHttpServer* self = nullptr;
    LoopbackHttpServer server([&](const ReceivedRequest&) { return c.answer(*self); });
    self = &server;
    HttpRequest req = get(url(server, "/"));
    // Bounds the stalled case; the others fail as soon as the server closes.
    req.timeout = 300ms;
    HttpResult r = http_send(req);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().message;
    EXPECT_EQ(r.error().status_received, c.status_received) << c.name;
    // The cut-short answer promises 100 bytes and sends the 7 of "partial"; those 7 must be kept
    // in `received`.
    if (c.status_received) {
      EXPECT_EQ(r.error().received.status, 200) << c.name;
      EXPECT_EQ(r.error().received.body, "partial") << c.name << ": what arrived of the body";
    }
    // rfind at position 0 is a prefix test: every message starts with the request's URL in this
    // fixed wording.
    EXPECT_EQ(r.error().message.rfind("error sending request for url (" + url(server, "/") + "): ", 0), 0u);
  }

  // Nobody listens on unused_loopback_port, so the connect attempt is refused: Connect, with
  // connection_refused set.
  const std::string host = GetParam() == Transport::Own ? "127.0.0.1" : "127.1";
  HttpResult refused = http_send(get("http://" + host + ":" + std::to_string(testing::unused_loopback_port()) + "/"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::Connect) << refused.error().message;
  EXPECT_TRUE(refused.error().connection_refused);

  // The length 3 keeps the NUL byte, which the two-argument constructor copies and a plain literal
  // would end at.
  const std::string nul_url = "http://127.0.0.1:9/a" + std::string("\0/b", 3);
  // None of these is sent: a non-URL, two schemes the client refuses and a URL holding a NUL.
  for (const std::string& bad : {std::string("not a url"), std::string("ftp://127.0.0.1/x"),
                                 std::string("file:///etc/passwd"), nul_url}) {
    HttpResult r = http_send(get(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, HttpErrorKind::InvalidRequest) << bad << ": " << r.error().message;
  }
  // Names that are empty or hold a space, a colon or a NUL, and values holding CR LF or a NUL, are
  // all refused before sending.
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

// "/n" redirects to "/n-1" and "/0" to "/final". "/3" takes four redirects (3, 2, 1, 0), within
// the default ten; "/12" would take thirteen and ends as a Transfer error.
TEST_P(HttpClientBoth, FollowsRedirectsUpToTheLimit) {
  LoopbackHttpServer server([&](const ReceivedRequest& r) {
    if (r.target == "/final") return LoopbackHttpServer::response(200, "OK", "arrived");
    const int n = std::stoi(r.target.substr(1));
    return LoopbackHttpServer::response(302, "Found", "", {{"Location", n == 0 ? "/final" : "/" + std::to_string(n - 1)}});
  });
  HttpResult short_chain = http_send(get(url(server, "/3")));
  ASSERT_TRUE(short_chain);
  EXPECT_EQ(short_chain.response().body, "arrived");
  // In both variants the final URL must equal server.url("/final"), so the Curl variant's 127.1
  // comes back in that form.
  EXPECT_EQ(short_chain.response().url, server.url("/final"));
  HttpResult long_chain = http_send(get(url(server, "/12")));
  ASSERT_FALSE(long_chain);
  EXPECT_EQ(long_chain.error().kind, HttpErrorKind::Transfer);
}

// A target "/to?NNN&L" is answered with status NNN and Location L; anything else gets 200
// "arrived".
TEST_P(HttpClientBoth, FollowsRedirectsItselfOnlyToAllowedTargets) {
  std::vector<ReceivedRequest> seen;
  std::mutex mutex;
  LoopbackHttpServer server([&](const ReceivedRequest& r) {
    {
      // The recorded list is written from the server's handler and guarded against the reading
      // test thread.
      std::lock_guard lock(mutex);
      seen.push_back(r);
    }
    if (r.target.starts_with("/to?")) {
      const auto amp = r.target.find('&');
      // substr(4, 3) takes the three status digits after "/to?"; the Location is everything after
      // the first '&'.
      return LoopbackHttpServer::response(std::stoi(r.target.substr(4, 3)), "Moved", "moved",
                                          {{"Location", r.target.substr(amp + 1)}});
    }
    return LoopbackHttpServer::response(200, "OK", "arrived");
  });
  // Each call clears `seen`, sends a body with Content-Type and Authorization, and allows only
  // targets whose URL contains "allowed".
  auto send = [&](const std::string& target, const std::string& method) {
    seen.clear();
    HttpRequest r = get(url(server, target));
    r.method = method;
    r.body = "payload";
    r.headers = {{"Content-Type", "text/plain"}, {"Authorization", "Bearer s"}};
    r.redirect_allowed = [](std::string_view url) { return url.find("allowed") != std::string_view::npos; };
    return http_send(r);
  };
  // 303 after a POST: the second request is a GET without body or Content-Type, yet keeps
  // Authorization on the same origin.
  HttpResult see_other = send("/to?303&/allowed", "POST");
  ASSERT_TRUE(see_other);
  EXPECT_EQ(see_other.response().body, "arrived");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_EQ(seen[1].header("Content-Type"), "");
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer s");

  // 307 repeats the method and body unchanged.
  HttpResult repeat = send("/to?307&/allowed", "PUT");
  ASSERT_TRUE(repeat);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "PUT");
  EXPECT_EQ(seen[1].body, "payload");

  // The target lacks "allowed": the 302 is returned as the answer, with its own body, and only one
  // request reaches the server.
  HttpResult refused = send("/to?302&/elsewhere", "GET");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused.response().status, 302);
  EXPECT_EQ(refused.response().body, "moved");
  EXPECT_EQ(seen.size(), 1u);

  // localhost names a different host than the first request, so the origin changes and
  // Authorization is dropped on the second request.
  HttpResult other_origin = send("/to?302&http://localhost:" + std::to_string(server.port()) + "/allowed", "GET");
  ASSERT_TRUE(other_origin);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].header("Authorization"), "");

  // Eleven nested prefixes give eleven allowed redirects before "/allowed", one past the default
  // ten, so the failure comes from the limit alone.
  std::string loop = "/allowed";
  for (int i = 0; i < 11; ++i) loop = "/to?302&" + loop;
  HttpResult too_many = send(loop, "GET");
  ASSERT_FALSE(too_many);
  EXPECT_NE(too_many.error().message.find("too many redirects"), std::string::npos);
}

// The 200000-byte body must arrive whole through on_chunk while the response's own body stays
// empty; on_head sees the 201.
TEST_P(HttpClientBoth, StreamsTheBodyAndStopsWhenAsked) {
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
  HttpResult r = http_send(get(url(server, "/")), &stream);
  ASSERT_TRUE(r);
  EXPECT_EQ(status, 201);
  EXPECT_EQ(got, body);
  EXPECT_TRUE(r.response().body.empty());

  // on_head may be null; refusing the first piece stops the transfer as Aborted.
  HttpStream stop{nullptr, [](std::string_view) { return false; }};
  HttpResult stopped = http_send(get(url(server, "/")), &stop);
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
  // via_proxy holds the last proxied case, the for_url one; a request through a proxy names the
  // absolute URL as its target.
  EXPECT_EQ(via_proxy.target, target.url("/a"));
  EXPECT_EQ(via_proxy.header("Accept"), "") << "no header of the client's own";
}

// An https address behind a proxy is reached through a tunnel: the proxy's
// answer that opens it is no answer of the server. Here the proxy hangs up
// once it has opened the tunnel, so the server never answers at all.
TEST(HttpClient, TheProxysTunnelIsNoAnswerOfTheServer) {
  // The proxy records the request line it got and answers 200, opening the tunnel.
  std::string asked;
  LoopbackHttpServer proxy([&](const ReceivedRequest& r) {
    asked = r.method + " " + r.target;
    return std::string("HTTP/1.1 200 Connection established\r\n\r\n");
  });
  // 10s bounds the wait for a server that never answers through the tunnel.
  HttpRequest r = get("https://example.test/update");
  r.proxy = ProxySettings{.https = proxy.url("")};
  r.timeout = 10s;
  int heads = 0;
  // on_head counts every head passed to it and always lets the transfer go on.
  const HttpStream stream{[&](const HttpResponse&) { return ++heads > 0; }, nullptr, nullptr};
  const HttpResult result = http_send(r, &stream);
  // The default https port is written into the CONNECT target.
  EXPECT_EQ(asked, "CONNECT example.test:443");
  ASSERT_FALSE(result);
  // The proxy's 200 must not reach on_head nor count as a received status.
  EXPECT_EQ(heads, 0);
  EXPECT_FALSE(result.error().status_received) << result.error().message;
}

// Both transports write the same request: only the caller's headers, after
// Host (and the user agent), with Content-Length for a body.
TEST(HttpClient, BothTransportsSendTheSameRequest) {
  ReceivedRequest seen;
  LoopbackHttpServer server([&](const ReceivedRequest& r) {
    seen = r;
    return LoopbackHttpServer::response(200, "OK", "");
  });
  auto request = [](std::string method, HeaderMap headers, std::optional<std::string> body = std::nullopt,
                    std::optional<std::string> agent = std::nullopt) {
    HttpRequest r;
    r.method = std::move(method);
    r.headers = std::move(headers);
    r.body = std::move(body);
    r.user_agent = std::move(agent);
    return r;
  };
  // The cases cover headers that overlap the client's (host, Accept, User-Agent with a user agent
  // also given, Content-Length), a padded value, HEAD, a GET with a body and a 2 MiB body (2 << 20
  // bytes).
  const HttpRequest cases[] = {
      request("GET", {}),
      request("GET", {{"X-A", "1"}, {"X-Empty", ""}, {"x-lower", "  v "}}, std::nullopt, "agent/1"),
      request("POST", {{"Content-Type", "text/plain"}}, "abc"),
      request("PUT", {}),
      request("DELETE", {}),
      request("GET", {}, "get body"),
      request("HEAD", {}),
      request("GET", {{"host", "example.test"}, {"Accept", "*/*"}, {"User-Agent", "mine"}}, std::nullopt, "agent/1"),
      request("POST", {{"Content-Length", "3"}}, "abc"),
      request("POST", {}, std::string(2 << 20, 'b')),
  };
  // Copied by value, so each case can take a URL per host.
  for (HttpRequest r : cases) {
    std::vector<ReceivedRequest> sent;
    for (const std::string host : {"127.0.0.1", "127.1"}) {
      // The dot segment is removed and the fragment never sent, so the target must read "/b?c=1".
      r.url = "http://" + host + ":" + std::to_string(server.port()) + "/a/../b?c=1#f";
      ASSERT_TRUE(http_send(r)) << r.method;
      sent.push_back(seen);
    }
    EXPECT_EQ(sent[0].method, sent[1].method);
    EXPECT_EQ(sent[0].target, "/b?c=1");
    EXPECT_EQ(sent[0].target, sent[1].target);
    EXPECT_EQ(sent[0].headers, sent[1].headers) << r.method;
    EXPECT_EQ(sent[0].body, sent[1].body);
  }
}

// An empty `kind` means success. An empty `message_end` checks nothing, since every string ends
// with "".
TEST_P(HttpClientBoth, ReadsUnusualAndHostileAnswers) {
  struct Case {
    std::string name;
    std::string answer;
    std::optional<HttpErrorKind> kind;  // none: success
    bool status_received;
    std::string body;
    std::string message_end;  // of the error
  };
  std::string many_headers = "HTTP/1.1 200 OK\r\n";
  std::string many_trailers = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n";
  // 400 lines of over a thousand bytes each, once as headers and once as trailers after the last
  // chunk.
  for (int i = 0; i < 400; ++i) {
    const std::string line = "X-" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
    many_headers += line;
    many_trailers += line;
  }
  // The first case's chunk sizes 3 and 0A (ten) give the 13-byte body "abc0123456789".
  const Case cases[] = {
      {"chunked, with an extension and a trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=1\r\nabc\r\n0A\r\n0123456789\r\n0\r\nTrailer: t\r\n\r\n",
       std::nullopt, true, "abc0123456789", ""},
      {"read until the connection ends", "HTTP/1.0 200 OK\r\n\r\nuntil close", std::nullopt, true, "until close", ""},
      {"interim answers skipped",
       "HTTP/1.1 100 Continue\r\nX-I: 1\r\n\r\nHTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       std::nullopt, true, "ok", ""},
      {"no body with 204", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello", std::nullopt, true, "", ""},
      {"bare line ends", "HTTP/1.1 200 OK\nX-L: v\nContent-Length: 2\n\nok", std::nullopt, true, "ok", ""},
      {"invalid chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nzz\r\n",
       HttpErrorKind::Transfer, true, "abc", "Illegal or missing hexadecimal sequence in chunked-encoding"},
      {"chunk size too long", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(20, 'F') + "\r\n",
       HttpErrorKind::Transfer, true, "", "Too long hexadecimal number in chunked-encoding"},
      {"chunks cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", HttpErrorKind::Transfer, true,
       "ab", "transfer closed with outstanding read data remaining"},
      {"NUL in a header", std::string("HTTP/1.1 200 OK\r\nX-N: a\0b\r\nContent-Length: 0\r\n\r\n", 48),
       HttpErrorKind::Transfer, false, "", "Nul byte in header"},
      {"header without colon", "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", HttpErrorKind::Transfer, false, "", "Header without colon"},
      {"invalid length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nok", HttpErrorKind::Transfer, false, "",
       "Invalid Content-Length: value"},
      {"status code of four digits", "HTTP/1.1 2000 OK\r\n\r\n", HttpErrorKind::Transfer, false, "",
       "Unsupported response code in HTTP response"},
      {"endless header line", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(200000, 'a') + "\r\n\r\n",
       HttpErrorKind::Transfer, false, "", ""},
      {"too many headers", many_headers + "\r\n", HttpErrorKind::Transfer, false, "", ""},
      {"too many trailers", many_trailers + "\r\n", HttpErrorKind::Transfer, true, "abc", ""},
  };
  for (const auto& c : cases) {
    LoopbackHttpServer server([&](const ReceivedRequest&) { return c.answer; });
    HttpRequest req = get(url(server, "/"));
    req.timeout = 10s;
    HttpResult r = http_send(req);
    // The answer succeeds exactly when the case names no error kind.
    ASSERT_EQ(r.ok(), !c.kind) << c.name << ": " << (r ? "" : r.error().message);
    if (r) {
      EXPECT_EQ(r.response().body, c.body) << c.name;
      continue;
    }
    // Both transports must end their messages with the same text.
    EXPECT_EQ(r.error().kind, *c.kind) << c.name << ": " << r.error().message;
    // Errors in the head leave status_received false; errors in chunks or trailers come after the
    // 200, so it is true and the body received so far is kept.
    EXPECT_EQ(r.error().status_received, c.status_received) << c.name;
    EXPECT_EQ(r.error().received.body, c.body) << c.name;
    EXPECT_TRUE(r.error().message.ends_with(c.message_end)) << c.name << ": " << r.error().message;
  }
}

// "/endless" sends 64 MiB (64 << 20) after its head; every other path stalls until the server
// stops.
TEST_P(HttpClientBoth, AsksTheReceiverWhileNothingArrivesAndStopsEndlessAnswers) {
  const LoopbackHttpServer* self = nullptr;
  LoopbackHttpServer server([&](const ReceivedRequest& r) {
    if (r.target == "/endless") return "HTTP/1.1 200 OK\r\n\r\n" + std::string(64 << 20, 'x');
    stall(*self);
    return std::string();
  });
  self = &server;
  int asked = 0;
  // keep_going is asked while nothing arrives; its third answer is false, so the stalled request
  // ends as Aborted after exactly three calls.
  HttpStream idle{nullptr, nullptr, [&] { return ++asked < 3; }};
  HttpResult stalled = http_send(get(url(server, "/stall")), &idle);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, HttpErrorKind::Aborted);
  EXPECT_EQ(asked, 3);

  // The endless answer is stopped once 1 MiB (1 << 20) has arrived; `got` below 64 MiB shows the
  // transfer ended early.
  std::size_t got = 0;
  HttpStream endless{nullptr, [&](std::string_view piece) {
                       got += piece.size();
                       return true;
                     },
                     [&] { return got < (1 << 20); }};
  HttpResult stopped = http_send(get(url(server, "/endless")), &endless);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, HttpErrorKind::Aborted);
  EXPECT_TRUE(stopped.error().status_received);
  EXPECT_LT(got, std::size_t{64} << 20);
}

// The program talks to its own server from its first second: that alone
// must not load libcurl and the libraries it pulls in.
TEST(HttpClient, RequestsToThisMachineLeaveLibcurlUnloaded) {
  // Neither a proxy setting with no_proxy, nor the name localhost, nor the URL functions may route
  // through libcurl.
  LoopbackHttpServer server([](const ReceivedRequest&) { return LoopbackHttpServer::response(200, "OK", "{}"); });
  HttpRequest req = get(server.url("/api/health"));
  req.proxy = ProxySettings{.http = "http://proxy.example.test:3128", .no_proxy = "localhost,127.0.0.1"};
  ASSERT_TRUE(http_send(req));
  ASSERT_TRUE(http_send(get("http://localhost:" + std::to_string(server.port()) + "/")));
  ASSERT_TRUE(url_parts("https://example.test/x"));
  ASSERT_TRUE(resolve_url(server.url("/a"), "/b"));
  // /proc/self/maps lists every file mapped into the process; no "libcurl" entry means the library
  // was never loaded.
  std::ifstream maps("/proc/self/maps");
  const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  EXPECT_EQ(mapped.find("libcurl"), std::string::npos);
}

// A listening socket of another user on `address` at a port of the kernel's
// choice: a socket belongs to the file system user of the thread that makes
// it, which only root can change.
struct ForeignListener {
  // `listener` owns the socket; `port` is in host byte order.
  FileHandle listener;
  std::uint16_t port = 0;
};
// The address is tried as IPv4, then as IPv6 with the matching length. The storage is zeroed, so
// the port is 0 and the kernel picks one, which getsockname reads back.
ForeignListener listen_as(std::uint32_t uid, const char* address) {
  sockaddr_storage storage{};
  socklen_t size = sizeof(sockaddr_in);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
  } else {
    EXPECT_EQ(::inet_pton(AF_INET6, address, &v6->sin6_addr), 1);
    v6->sin6_family = AF_INET6;
    size = sizeof(sockaddr_in6);
  }
  // setfsuid returns the previous fsuid, which is restored once the socket exists.
  const auto mine = ::setfsuid(uid);
  FileHandle listener(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ::setfsuid(mine);
  const int on = 1;
  ::setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  EXPECT_EQ(::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&storage), size), 0);
  EXPECT_EQ(::listen(listener.fd(), 4), 0);
  EXPECT_EQ(::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&storage), &size), 0);
  const std::uint16_t port = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
  return {std::move(listener), port};
}

// Any user of the machine may listen on a free loopback port, the server's
// among them: a request, a key in its body, never goes to another user's
// listener, whether it listens on the address asked for or on a wildcard.
TEST(HttpClient, SendsNothingToAnotherUsersListenerOnThisMachine) {
  // The cases pair the address bound with the host the client is given: the exact address, the
  // IPv4 and IPv6 wildcards, and IPv6 loopback.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a socket of another user";
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1", "127.0.0.1"}, {"0.0.0.0", "127.0.0.1"}, {"::", "127.0.0.1"}, {"::1", "[::1]"}};
  for (const auto& [bound, host] : cases) {
    SCOPED_TRACE(bound);
    ForeignListener stranger = listen_as(4242, bound);
    HttpRequest req = get("http://" + std::string(host) + ":" + std::to_string(stranger.port) + "/api/config/env");
    req.method = "POST";
    req.body = R"({"entries":{"OPENAI_API_KEY":"sk-secret"}})";
    // Nothing accepts on the listener, so the connection would wait in its queue with no answer.
    req.timeout = 5s;  // the listener accepts nothing: a request sent to it would wait for good
    HttpResult r = http_send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpErrorKind::Connect);
    // The error must name the listener's owner by uid.
    EXPECT_NE(r.error().message.find("belongs to another user (uid 4242)"), std::string::npos) << r.error().message;
    // The connection it took has ended without a byte.
    FileHandle taken(::accept(stranger.listener.fd(), nullptr, nullptr));
    char byte;
    EXPECT_EQ(::recv(taken.fd(), &byte, 1, MSG_DONTWAIT), 0);
  }
  // This user's own listener is talked to as ever.
  LoopbackHttpServer server([](const ReceivedRequest&) { return LoopbackHttpServer::response(200, "OK", "{}"); });
  EXPECT_TRUE(http_send(get(server.url("/api/health"))));
}

// The answers libcurl's URL functions gave: the client reads the http and
// https URLs it meets itself now, and must read them alike (libcurl still
// reads the rest).
TEST(HttpClient, ReadsUrlsAsLibcurlDoes) {
  // Default ports are dropped, also when written as 0080, and an empty port counts as none. Ports
  // above 65535 are refused. An '@' sets user_info even with nothing before it. Numeric hosts are
  // normalized (127.1, one decimal number, octal 010 as 8), the host is lower-cased after percent
  // decoding, and ftp parses here although http_send refuses it.
  const std::pair<std::string, std::optional<UrlParts>> parts[] = {
      {"http://127.0.0.1:8000/a", UrlParts{"http", "127.0.0.1", "8000", false}},
      {"http://127.0.0.1:80/a", UrlParts{"http", "127.0.0.1", std::nullopt, false}},
      {"https://h:443/", UrlParts{"https", "h", std::nullopt, false}},
      {"https://h:80/", UrlParts{"https", "h", "80", false}},
      {"http://H.Example.TEST/", UrlParts{"http", "h.example.test", std::nullopt, false}},
      {"HTTP://h/", UrlParts{"http", "h", std::nullopt, false}},
      {"http://h:0080/", UrlParts{"http", "h", std::nullopt, false}},
      {"http://h:/", UrlParts{"http", "h", std::nullopt, false}},
      {"http://h:0/", UrlParts{"http", "h", "0", false}},
      {"http://h:65535/", UrlParts{"http", "h", "65535", false}},
      {"http://h:65536/", std::nullopt},
      {"http://h:99999999999999999999/", std::nullopt},
      {"http://h:8a/", std::nullopt},
      {"http://u@h/", UrlParts{"http", "h", std::nullopt, true}},
      {"http://:p@h/", UrlParts{"http", "h", std::nullopt, true}},
      {"http://@h/", UrlParts{"http", "h", std::nullopt, true}},
      {"http://u:p@127.0.0.1:1/", UrlParts{"http", "127.0.0.1", "1", true}},
      {"http://[::1]:5/", UrlParts{"http", "[::1]", "5", false}},
      {"http://[::1]/", UrlParts{"http", "[::1]", std::nullopt, false}},
      {"http://[::FFFF:127.0.0.1]/", UrlParts{"http", "[::ffff:127.0.0.1]", std::nullopt, false}},
      {"http://[zz]/", std::nullopt},
      {"http://127.1/", UrlParts{"http", "127.0.0.1", std::nullopt, false}},
      {"http://2130706433/", UrlParts{"http", "127.0.0.1", std::nullopt, false}},
      {"http://010.0.0.1/", UrlParts{"http", "8.0.0.1", std::nullopt, false}},
      {"http://localhost./", UrlParts{"http", "localhost.", std::nullopt, false}},
      {"http://h/a b", std::nullopt},
      {"http://h/a\x09""b", std::nullopt},
      {"http://h/caf\xc3""\xa9""", UrlParts{"http", "h", std::nullopt, false}},
      {"http:/h/", UrlParts{"http", "h", std::nullopt, false}},
      {"http:h/", std::nullopt},
      {"http:///h/", UrlParts{"http", "h", std::nullopt, false}},
      {"http:////h/", std::nullopt},
      {"ftp://h/", UrlParts{"ftp", "h", std::nullopt, false}},
      {"file:///etc", std::nullopt},
      {"ws://h/", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
      {"//h/", std::nullopt},
      {"http://", std::nullopt},
      {"http://h?x", UrlParts{"http", "h", std::nullopt, false}},
      {"http://h#f", UrlParts{"http", "h", std::nullopt, false}},
      {"http://a_b/", UrlParts{"http", "a_b", std::nullopt, false}},
      {"http://h%41/", UrlParts{"http", "ha", std::nullopt, false}},
      {"http://h:8000", UrlParts{"http", "h", "8000", false}},
      {"http://h;x/", std::nullopt},
      {"http://h*/", std::nullopt},
      {"http://1.2.3.4.5/", UrlParts{"http", "1.2.3.4.5", std::nullopt, false}},
      {"http://256.0.0.1/", UrlParts{"http", "256.0.0.1", std::nullopt, false}},
      {"http://h:8000/a?b#c", UrlParts{"http", "h", "8000", false}},
      {"http://-h/", UrlParts{"http", "-h", std::nullopt, false}},
      {"http://localhost:18900/api/health", UrlParts{"http", "localhost", "18900", false}},
      {"http://127.0.0.1:18900/api/workspaces/x/files?path=a%2Fb", UrlParts{"http", "127.0.0.1", "18900", false}},
      {"https://pypi.org/pypi/tallowick/json", UrlParts{"https", "pypi.org", std::nullopt, false}},
      {"https://example.test:8443/x", UrlParts{"https", "example.test", "8443", false}},
  };
  for (const auto& [url, expected] : parts) {
    const auto got = url_parts(url);
    ASSERT_EQ(got.has_value(), expected.has_value()) << url;
    if (!got) continue;
    EXPECT_EQ(got->scheme, expected->scheme) << url;
    EXPECT_EQ(got->host, expected->host) << url;
    EXPECT_EQ(got->port, expected->port) << url;
    EXPECT_EQ(got->user_info, expected->user_info) << url;
  }
  // Against a base path "/api/a", relative references resolve beside "a". Dot segments are removed
  // from the path only, spaces become %20 in the path and + in the query, an empty "?" or "#" is
  // dropped, user info is kept, and the scheme is lower-cased but the host is not.
  const std::tuple<std::string, std::string, std::optional<std::string>> resolved[] = {
      {"http://127.0.0.1:8000/api/a?x=1#f", "/b", "http://127.0.0.1:8000/b"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "c", "http://127.0.0.1:8000/api/c"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "//example.test/d", "http://example.test/d"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "https://localhost/e", "https://localhost/e"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "", "http://127.0.0.1:8000/api/"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "?y=2", "http://127.0.0.1:8000/api/a?y=2"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "#g", "http://127.0.0.1:8000/api/#g"},
      {"http://127.0.0.1:8000/api/a?x=1#f", ".", "http://127.0.0.1:8000/api/"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "..", "http://127.0.0.1:8000/"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "../../../x", "http://127.0.0.1:8000/x"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "./c/../d", "http://127.0.0.1:8000/api/d"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "c?q#h", "http://127.0.0.1:8000/api/c?q#h"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "/a b", "http://127.0.0.1:8000/a%20b"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "c d?e f", "http://127.0.0.1:8000/api/c%20d?e+f"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "caf\xc3""\xa9""", "http://127.0.0.1:8000/api/caf%c3%a9"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "HTTP://H/", "http://H/"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "ftp://h/", "ftp://h/"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "http:x", std::nullopt},
      {"http://127.0.0.1:8000/api/a?x=1#f", "http:/x", "http://x/"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "x:y", std::nullopt},
      {"http://127.0.0.1:8000/api/a?x=1#f", "//", std::nullopt},
      {"http://127.0.0.1:8000/api/a?x=1#f", "///x", "http://x/"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "\\b", "http://127.0.0.1:8000/api/\\b"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "?", "http://127.0.0.1:8000/api/a"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "#", "http://127.0.0.1:8000/api/"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "%zz", "http://127.0.0.1:8000/api/%zz"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "http://[::1]:9/", "http://[::1]:9/"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "/b?x=/../", "http://127.0.0.1:8000/b?x=/../"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "g;x", "http://127.0.0.1:8000/api/g;x"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "a/./b/../c/.", "http://127.0.0.1:8000/api/a/c/"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "a/..", "http://127.0.0.1:8000/api/"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "/a/b/../../../c", "http://127.0.0.1:8000/c"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "/.", "http://127.0.0.1:8000/"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "/..", "http://127.0.0.1:8000/"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "/a/.b/..c", "http://127.0.0.1:8000/a/.b/..c"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "//h:80/", "http://h:80/"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "http://h:80/x", "http://h:80/x"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "https://h:443/x", "https://h:443/x"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "/a//../b", "http://127.0.0.1:8000/a/b"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "/x?", "http://127.0.0.1:8000/x"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "/x#", "http://127.0.0.1:8000/x"},
      {"http://127.0.0.1:8000/api/a?x=1#f", "http://h/a/../../b?c/../d#e/../f", "http://h/b?c/../d#e/../f"},
      {"http://h", "c", "http://h/c"},
      {"http://h", "../c", "http://h/c"},
      {"http://h", "?y", "http://h/?y"},
      {"http://h", "", "http://h/"},
      {"http://h", "/", "http://h/"},
      {"http://h", "#f", "http://h/#f"},
      {"http://h/a/b", "c", "http://h/a/c"},
      {"http://h/a/b", "../c", "http://h/c"},
      {"http://h/a/b", "?y", "http://h/a/b?y"},
      {"http://h/a/b", "", "http://h/a/"},
      {"http://h/a/b", "/", "http://h/"},
      {"http://h/a/b", "#f", "http://h/a/#f"},
      {"not a url", "c", std::nullopt},
      {"not a url", "", std::nullopt},
      {"http://u:p@h:1/a", "c", "http://u:p@h:1/c"},
      {"http://u:p@h:1/a", "../c", "http://u:p@h:1/c"},
      {"http://u:p@h:1/a", "?y", "http://u:p@h:1/a?y"},
      {"http://u:p@h:1/a", "", "http://u:p@h:1/"},
      {"http://u:p@h:1/a", "/", "http://u:p@h:1/"},
      {"http://u:p@h:1/a", "#f", "http://u:p@h:1/#f"},
      {"http://h/a/b?q", "?y", "http://h/a/b?y"},
      {"http://h?q=/x", "?y", "http://h/?y"},
      {"http://h:80/a", "c", "http://h:80/c"},
  };
  // Optionals compare directly, so a resolved URL where none is expected, or none where one is,
  // fails too.
  for (const auto& [base, reference, expected] : resolved) {
    EXPECT_EQ(resolve_url(base, reference), expected) << base << " + " << reference;
  }
}

}  // namespace
}  // namespace tallowick::platform
