/*
 * Tests backend_fetch against loopback HTTP servers: which URLs it accepts, how it answers with
 * the status and headers and then streams the body as chunk events ending in done or error, what
 * it sends, how failures and time limits surface, how closing a page's channel stops a waiting
 * call, and which redirects it follows. Each case records the channel's events in a
 * ChannelRecorder and compares what wait_for_end collects with the expected sequence. offered() is
 * checked to be 0 where a failure must reach the caller only as the Result's error.
 */
#include "interface_http/backend_fetch.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "testing/http_test_fixture.h"
#include "testing/desktop.h"
#include "testing/loopback_http_server.h"

namespace tallowick {
namespace {

using testing::ChannelRecorder;
using testing::test_route;
using namespace std::chrono_literals;

// Passes the recorder's channel to backend_fetch and defaults every optional argument to nullopt,
// so each test names only what it varies.
Result<BackendFetchAnswer> fetch(ChannelRecorder& events, const std::string& url,
                                 std::optional<std::string> method = std::nullopt,
                                 std::optional<HeaderMap> headers = std::nullopt,
                                 std::optional<std::string> body = std::nullopt,
                                 std::optional<std::uint64_t> timeout_secs = std::nullopt) {
  return backend_fetch(events.channel(), url, std::move(method), std::move(headers), std::move(body), timeout_secs);
}

TEST(BackendFetch, OnlyPlainHttpToThisMachineIsAllowed) {
  for (const char* url : {"http://127.0.0.1", "http://localhost", "http://127.0.0.1/", "http://localhost:18900/api/health",
                          "http://127.0.0.1:1", "http://localhost/a?b=c#d"}) {
    EXPECT_TRUE(is_local_backend_url(url)) << url;
  }
  // Refused: a known host followed by more host text, any user part, https or an uppercase scheme,
  // an empty or non-numeric port, a backslash, a query right after the host (while "/a?b=c"
  // passes), and the empty string.
  for (const char* url : {"http://localhost.example.test", "http://127.0.0.1.example", "https://127.0.0.1",
                          "http://user@127.0.0.1", "http://localhost@example.test", "http://127.0.0.10",
                          "http://127.0.0.1:", "http://127.0.0.1:80x/", "http://127.0.0.1:80@example.test/",
                          "http://localhost?x", "http://localhost\\@example.test", "HTTP://127.0.0.1/", ""}) {
    EXPECT_FALSE(is_local_backend_url(url)) << url;
    // The call itself refuses each rejected URL with the fixed message and sends no event, not
    // just the predicate.
    ChannelRecorder events;
    auto r = fetch(events, url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), "backend_fetch only allows localhost URLs");
    EXPECT_EQ(events.offered(), 0u);
  }
}

TEST(BackendFetch, AnswersTheHeadThenStreamsTheBodyAsItCame) {
  struct Case {
    std::string path;
    int status;
    std::vector<std::string> chunks;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // A 404 is still an answer whose body streams like any other. An empty body gives only the done
  // event. The split case shows that pieces keep the server's boundaries except for a character
  // cut between two pieces.
  const Case cases[] = {
      {"/test/not-found-body", 404, {"nothing here"}},
      {"/test/empty", 200, {}},
      // The "€" that the first piece cuts waits for the rest of it.
      {"/test/split-char", 200, {"a", "\xE2\x82\xAC" "b"}},
  };
  for (const auto& c : cases) {
    ChannelRecorder events;
    auto r = fetch(events, test_route(c.path));
    ASSERT_TRUE(r) << c.path << ": " << r.error();
    EXPECT_EQ(r->status, c.status) << c.path;
    std::vector<Json> expected;
    for (const auto& text : c.chunks) {
      // The text is set through the Json value rather than spliced into the literal, so any byte
      // it holds is escaped by the library.
      expected.push_back(Json::parse(R"({"event":"chunk","data":{"text":""}})"));
      expected.back()["data"]["text"] = text;
    }
    expected.push_back(Json::parse(R"({"event":"done"})"));
    EXPECT_EQ(Json(events.wait_for_end()), Json(expected)) << c.path;
  }
  // A character that the body's end cuts short for good is replaced.
  testing::LoopbackHttpServer cut([](const testing::ReceivedRequest&) {
    // The body ends two bytes into a three-byte character, so no later piece can complete it.
    return testing::LoopbackHttpServer::response(200, "OK", "a\xE2\x82");
  });
  ChannelRecorder cut_events;
  ASSERT_TRUE(fetch(cut_events, cut.url("/")));
  // The incomplete tail becomes fffd after "a" when the body ends, instead of being held back or
  // dropped.
  EXPECT_EQ(testing::joined_chunks(cut_events.wait_for_end()), "a" + fffd);

  ChannelRecorder events;
  // The route sends x-twice twice: the answer keeps the later value, and header names come back
  // lowercased.
  auto twice = fetch(events, test_route("/test/repeated-header"));
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->headers.at("x-twice"), "second");
  EXPECT_EQ(twice->headers.at("content-length"), "2");
  EXPECT_EQ(testing::joined_chunks(events.wait_for_end()), "ok");
  ChannelRecorder more;
  auto odd = fetch(more, test_route("/test/non-ascii-header"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(testing::joined_chunks(more.wait_for_end()), "ok");
  // A header whose value is not ASCII is answered with an empty value rather than being dropped.
  EXPECT_EQ(odd->headers.at("x-name"), "");
  // rfind with position 0 tests whether the text starts with the given prefix: the answer's JSON
  // begins with its headers object, and content-length is its first entry.
  EXPECT_EQ(to_json_text(to_json_value(*odd)).rfind(R"({"headers":{"content-length":"2",)", 0), 0u)
      << to_json_text(to_json_value(*odd));
}

TEST(BackendFetch, SendsTheMethodTheHeadersAndTheBodyDirectly) {
  // No proxy, whatever the environment names.
  testing::LoopbackHttpServer proxy([](const testing::ReceivedRequest&) {
    return testing::LoopbackHttpServer::response(502, "Bad Gateway", "proxy");
  });
  // Both proxy variables name a server that answers 502 with "proxy", and NO_PROXY is unset. A
  // request that honoured the environment would therefore see that answer instead of the echo.
  testing::ScopedEnv http_proxy("http_proxy", proxy.url(""));
  testing::ScopedEnv upper("HTTP_PROXY", proxy.url(""));
  testing::ScopedEnv no_proxy("NO_PROXY", std::nullopt);
  struct Case {
    std::optional<std::string> method;
    std::optional<std::string> body;
    std::string sent;
  };
  // Methods are uppercased before sending, GET is the default, and HEAD and OPTIONS are sent as
  // GET.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "GET"}, {"patch", "p", "PATCH"},   {"post", "", "POST"},
      {"Delete", std::nullopt, "DELETE"},  {"HEAD", std::nullopt, "GET"}, {"options", std::nullopt, "GET"},
  };
  for (const auto& c : cases) {
    ChannelRecorder events;
    auto r = fetch(events, test_route("/test/echo"), c.method, HeaderMap{{"x-one", "1"}}, c.body);
    ASSERT_TRUE(r) << c.sent << ": " << r.error();
    const Json echo = Json::parse(testing::joined_chunks(events.wait_for_end()));
    EXPECT_EQ(echo["method"], c.sent);
    EXPECT_EQ(echo["body"], c.body.value_or(""));
    // The caller's headers and what HTTP needs, nothing of the client's own
    // (no Accept, no Content-Type for the body).
    Json expected = Json::array({Json::array({"Host", "127.0.0.1:" + std::to_string(testing::test_routes_server().port())}),
                                 Json::array({"x-one", "1"})});
    // Content-Length goes out only when a body is given, even an empty one: the "post" case with
    // "" sends Content-Length 0.
    if (c.body) expected.push_back(Json::array({"Content-Length", std::to_string(c.body->size())}));
    EXPECT_EQ(echo["headers"], expected) << c.sent;
  }
  // A type the caller gives goes out as given.
  ChannelRecorder typed;
  ASSERT_TRUE(fetch(typed, test_route("/test/echo"), "post", HeaderMap{{"content-type", "text/plain"}}, "t"));
  const Json echo = Json::parse(testing::joined_chunks(typed.wait_for_end()));
  // Index 1 is right after Host: the caller's content-type keeps its own lowercase spelling.
  EXPECT_EQ(echo["headers"][1], Json::array({"content-type", "text/plain"})) << echo.dump();
}

TEST(BackendFetch, FailuresBeforeTheHeadAreTheAnswerAndSendNoEvent) {
  // A loopback port with no listener, so the connection is refused before any head.
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/api/health";
  // With "head" the message names HEAD even though HEAD is sent as GET: the error uses the
  // uppercased method text, not the method sent.
  for (const std::optional<std::string>& method : {std::optional<std::string>(), std::optional<std::string>("head")}) {
    ChannelRecorder events;
    auto r = fetch(events, refused, method);
    ASSERT_FALSE(r);
    const std::string name = method ? "HEAD" : "GET";
    // A prefix check: the message goes on with the system's reason, which the test does not fix.
    EXPECT_EQ(r.error().rfind("HTTP " + name + " failed (" + refused + "): ", 0), 0u) << r.error();
    EXPECT_EQ(events.offered(), 0u);
  }
  ChannelRecorder events;
  // The route waits 30 s before its head and the limit is 1 s, so the call fails with a time-out
  // instead of answering.
  auto late = fetch(events, test_route("/test/slow-head?secs=30"), std::nullopt, std::nullopt, std::nullopt, 1);
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().find("timed out"), std::string::npos) << late.error();
}

TEST(BackendFetch, TheTimeLimitCutsAnEndlessBodyOffWithAnError) {
  // The answer comes with the head, before any of the body: with a line every
  // minute there is none before the limit.
  for (const std::string ms : {"50", "60000"}) {
    ChannelRecorder events;
    auto r = fetch(events, test_route("/test/endless?ms=" + ms), std::nullopt, std::nullopt, std::nullopt, 2);
    // The call succeeds with status 200 although the transfer later fails: the limit reaches into
    // the body, and its end is reported only as an error event.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 200);
    const auto got = events.wait_for_end();
    EXPECT_EQ(got.size() > 1, ms == "50");
    EXPECT_EQ(got.front()["event"], ms == "50" ? "chunk" : "error");
    EXPECT_EQ(got.back()["event"], "error");
    EXPECT_NE(got.back()["data"]["message"].get<std::string>().find("timed out"), std::string::npos)
        << got.back().dump();
  }
}

TEST(BackendFetch, APageThatHasGoneEndsTheTransfer) {
  ChannelRecorder events(3);
  // The server is shared: the line this transfer's end is known by names
  // its own request.
  const std::string path = "/test/endless?ms=20&for=a-page-that-has-gone";
  auto r = fetch(events, test_route(path));
  ASSERT_TRUE(r) << r.error();
  // The server logs the end of the endless body once its client has gone, which shows the transfer
  // stopped after the recorder refused an event.
  EXPECT_TRUE(testing::eventually([&] {
    return testing::test_routes_server().output().find("endless body ended: client gone: " + path) !=
           std::string::npos;
  }));
  // The refused message was the last one offered.
  EXPECT_EQ(events.offered(), 4u);
}

// A server that takes connections and never answers: it listens and never
// accepts, so the connections wait in its queue, and leaves without a word.
class SilentServer {
 public:
  // The zeroed address leaves the port at 0, so bind takes a free loopback port, which getsockname
  // reads back. A backlog of 64 lets the four test connections finish their handshakes without
  // accept.
  SilentServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), length) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      // Any failed step throws, so an object that exists always has a bound, listening socket and
      // a known port.
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // The connections of this process to the server that are still open.
  std::size_t connections() const {
    // The kernel's TCP table has one row per socket, with addresses as hex address:port pairs and
    // the state in the fourth column.
    std::ifstream table("/proc/self/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    std::size_t count = 0;
    char port[8];
    // The port as in the table, four uppercase hex digits after a colon: port 18900 becomes
    // ":49D4".
    std::snprintf(port, sizeof port, ":%04X", static_cast<unsigned>(port_));
    while (std::getline(table, line)) {
      std::istringstream row(line);
      std::string slot, local, remote, state;
      row >> slot >> local >> remote >> state;
      // A row counts when its remote side is the server's port and its state is 01, an established
      // connection. The listening socket has a zero remote address and never matches.
      if (remote.ends_with(port) && state == "01") ++count;
    }
    return count;
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// Counts the entries of /proc/self/task, one per thread of this process.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(BackendFetch, APageThatClosesItsChannelEndsTheWaitForAHeadThatNeverComes) {
  // Declared before the server: should a call still wait, the server's end
  // frees it.
  ChannelRecorder events[4];
  std::vector<std::future<Result<BackendFetchAnswer>>> calls;
  SilentServer server;
  // The baseline is taken before the calls start, to check afterwards that their transfer threads
  // are gone.
  const std::size_t threads = thread_count();
  for (auto& e : events) {
    // Four parallel POSTs of "{}" to the silent server, each with its own recorder. Each captures
    // its recorder by reference, which stays valid because the array outlives the futures' wait.
    calls.push_back(std::async(std::launch::async, [&] { return fetch(e, server.url("/api/chat"), "post", {}, "{}"); }));
  }
  // All four connections are established, so each call is now waiting for a head that never comes.
  ASSERT_TRUE(testing::eventually([&] { return server.connections() == calls.size(); })) << server.connections();
  // One page closes its channel, and that call alone ends.
  events[0].close();
  EXPECT_TRUE(testing::eventually([&] { return calls[0].wait_for(0s) == std::future_status::ready; }));
  EXPECT_TRUE(testing::eventually([&] { return server.connections() == calls.size() - 1; })) << server.connections();
  // The second call is still pending, so closing one channel ends only the call that uses it.
  EXPECT_EQ(calls[1].wait_for(0s), std::future_status::timeout);
  for (auto& e : events) e.close();
  for (auto& call : calls) {
    ASSERT_TRUE(testing::eventually([&] { return call.wait_for(0s) == std::future_status::ready; }));
    auto r = call.get();
    ASSERT_FALSE(r);
    // A call ended by its channel fails like a failed request, with POST and the URL in the
    // message.
    EXPECT_EQ(r.error().rfind("HTTP POST failed (" + server.url("/api/chat") + "): ", 0), 0u) << r.error();
  }
  // Neither the transfers' threads nor their sockets outlive the calls.
  EXPECT_TRUE(testing::eventually([&] { return thread_count() <= threads; })) << thread_count() << " " << threads;
  EXPECT_EQ(server.connections(), 0u);
  // The calls ended before any head, so no channel was offered an event.
  for (auto& e : events) EXPECT_EQ(e.offered(), 0u);
}

TEST(BackendFetch, RedirectsAreFollowedOnlyOnThisMachine) {
  const std::string echo = test_route("/test/echo");
  struct Case {
    std::string to;
    std::string status;
    std::string method;
    int answered;
    std::string sent;  // the method the echo saw; "" when it was not reached
  };
  const Case cases[] = {
      {echo, "302", "POST", 200, "GET"},
      {"/test/echo", "307", "PUT", 200, "PUT"},
      {"http://localhost:" + std::to_string(testing::test_routes_server().port()) + "/test/echo", "308", "POST", 200,
       "POST"},
      {"http://example.test/x", "302", "GET", 302, ""},
      {"http://127.0.0.1.example/x", "307", "POST", 307, ""},
      {"https://127.0.0.1/x", "301", "GET", 301, ""},
  };
  for (const auto& c : cases) {
    ChannelRecorder events;
    // Every case sends a body and an authorization header, so the echo shows whether the body
    // survived the redirect.
    auto r = fetch(events, test_route("/test/redirect?status=" + c.status + "&to=" + c.to), c.method,
                   HeaderMap{{"authorization", "Bearer s"}}, "payload");
    ASSERT_TRUE(r) << c.to << ": " << r.error();
    EXPECT_EQ(r->status, c.answered) << c.to;
    const std::string body = testing::joined_chunks(events.wait_for_end());
    // When the redirect is not followed, its Location header and its own body are what the caller
    // gets.
    if (c.sent.empty()) {
      EXPECT_EQ(r->headers.at("location"), c.to);
      EXPECT_EQ(body, "redirecting");
      continue;
    }
    const Json seen = Json::parse(body);
    EXPECT_EQ(seen["method"], c.sent) << c.to;
    // The body reaches the echo only when the method was kept. It is gone when the method became
    // GET.
    EXPECT_EQ(seen["body"], c.sent == "GET" ? "" : "payload") << c.to;
  }
}

}  // namespace
}  // namespace tallowick
