/*
 * Tests the package-index lookup. It checks the pure helpers for stability, numeric parts, order
 * and URL lists, then runs fetch_pypi_versions against three loopback HTTP servers for the
 * caller's index, the mirror and the public index. Their recorded requests show which indexes were
 * asked and in what form.
 */
#include "python_env/package_index.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/text.h"
#include "testing/fixtures.h"
#include "testing/loopback_http_server.h"

namespace tallowick {
namespace {

using testing::LoopbackHttpServer;
using testing::ReceivedRequest;

// "dev" or "alpha" in any case makes a version unstable. Other pre-release tags such as a1, b2 and
// rc1 count as stable, and so does the empty string.
TEST(PackageIndexVersions, StableReleasesOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"1.0.dev3", false}, {"2.0Alpha1", false}, {"1.0a1", true},   {"1.0b2", true},   {"1.0rc1", true},
      {"1.0.post1", true}, {"3.0.DEV", false},   {"0.1ALPHA", false}, {"1.0", true},   {"", true},
  };
  for (const auto& [version, stable] : cases) EXPECT_EQ(is_stable_release(version), stable) << version;

  const Json releases = Json::parse(R"({"1.0.dev3":[],"b":[],"2.0Alpha1":[{"yanked":true}],"1.0a1":null,"A":[]})");
  // In byte order, digits come before upper-case "A", which comes before lower-case "b".
  EXPECT_EQ(collect_stable_releases(releases), (std::vector<std::string>{"1.0a1", "A", "b"})) << "byte order";
}

TEST(PackageIndexVersions, NumericPartsAndOrder) {
  // "0rc1" reads as 0, and "v2" stops at the "v" and reads as 0. ".1." has three pieces, with the
  // empty ones read as 0.
  EXPECT_EQ(collect_version_parts("1.10.0rc1"), (std::vector<std::int64_t>{1, 10, 0}));
  EXPECT_EQ(collect_version_parts("v2.0"), (std::vector<std::int64_t>{0, 0}));
  EXPECT_EQ(collect_version_parts(".1."), (std::vector<std::int64_t>{0, 1, 0}));
  // 9223372036854775807 is the largest int64 and is kept; one more overflows and reads as 0.
  EXPECT_EQ(version_parts("9223372036854775807x"), 9223372036854775807);
  EXPECT_EQ(version_parts("9223372036854775808"), 0);
  EXPECT_EQ(version_parts("007"), 7);

  // In the first row, "1.0" and "1.0rc1" both read as {1,0} and keep their input order, and "1.10"
  // outranks "1.9" as a number. "1.01" and "1.1" tie, "v2.0" reads as {0,0}, and the overflowing
  // piece reads as 0.
  const std::pair<std::vector<std::string>, std::vector<std::string>> orders[] = {
      {{"1.0", "1.0rc1", "1.10", "1.9", "1.9.1", "2.0"}, {"2.0", "1.10", "1.9.1", "1.9", "1.0", "1.0rc1"}},
      {{"1.0", "1.0.0"}, {"1.0.0", "1.0"}},
      {{"1.01", "1.1"}, {"1.01", "1.1"}},
      {{"0.1", "v2.0"}, {"0.1", "v2.0"}},
      {{"1.99999999999999999999", "1.2"}, {"1.2", "1.99999999999999999999"}},
  };
  for (auto [versions, want] : orders) {
    std::stable_sort(versions.begin(), versions.end(),
                     [](const std::string& a, const std::string& b) { return newer_version_first(a, b); });
    EXPECT_EQ(versions, want);
  }
}

class PackageIndexTest : public ::testing::Test {
 protected:
  // The markers are host names, so a caller URL on either host drops that fallback.
  const PackageIndexFallbacks fallbacks{{"https://mirror.example/x", "mirror.example"},
                                        {"https://pypi.example", "pypi.example"}};
};

TEST_F(PackageIndexTest, UrlList) {
  const std::string mirror = "https://mirror.example/x/pypi/tallowick/json";
  const std::string pub = "https://pypi.example/pypi/tallowick/json";
  // An empty or all-slash index leaves only the path, which gives a relative URL.
  const std::pair<std::optional<std::string>, std::vector<std::string>> cases[] = {
      {std::nullopt, {mirror, pub}},
      {"http://h/simple/", {"http://h/pypi/tallowick/json", mirror, pub}},
      {"http://h/simple", {"http://h/pypi/tallowick/json", mirror, pub}},
      {"http://h/simple/simple", {"http://h/pypi/tallowick/json", mirror, pub}},
      {"http://h///", {"http://h/pypi/tallowick/json", mirror, pub}},
      {"http://h/SIMPLE", {"http://h/SIMPLE/pypi/tallowick/json", mirror, pub}},
      {"", {"/pypi/tallowick/json", mirror, pub}},
      {"///", {"/pypi/tallowick/json", mirror, pub}},
      {"https://mirror.example/simple/", {"https://mirror.example/pypi/tallowick/json", pub}},
      {"https://pypi.example/simple", {"https://pypi.example/pypi/tallowick/json", mirror}},
  };
  for (const auto& [index, want] : cases) {
    EXPECT_EQ(package_index_urls(fallbacks, "tallowick", index), want) << index.value_or("(none)");
  }
  // Space, "/" and "?" are encoded as %20, %2F and %3F, while "." stays as it is.
  EXPECT_EQ(package_index_urls(fallbacks, "a b/../c?d", std::nullopt)[0],
            "https://mirror.example/x/pypi/a%20b%2F..%2Fc%3Fd/json");
  EXPECT_EQ(package_index_urls(fallbacks, "Tallowick_Server-2.0", std::nullopt)[0],
            "https://mirror.example/x/pypi/Tallowick_Server-2.0/json");
}

// Three loopback indexes: the caller's, the mirror and the public one, each
// answering as its test says and recording what it was asked.
class PackageIndexServersTest : public ::testing::Test {
 protected:
  struct Index {
    // The default answer is a 404, so an index that a test gives no body passes the search on.
    std::string answer = LoopbackHttpServer::response(404, "Not Found", "");
    std::mutex mutex;
    std::vector<ReceivedRequest> requests;
    // The handler records each request under the mutex and answers with the current text.
    LoopbackHttpServer server{[this](const ReceivedRequest& r) {
      std::lock_guard lock(mutex);
      requests.push_back(r);
      return answer;
    }};
  };
  Index own, mirror, pub;
  // NO_PROXY is set for the loopback addresses while each test runs, so requests go straight to
  // the test servers.
  testing::ScopedEnv no_proxy{"NO_PROXY", "127.0.0.1,localhost"};
  // All three servers share the host, so each marker includes its port and a trailing "/" to match
  // only its own server.
  PackageIndexFallbacks fallbacks{{mirror.server.url(""), "127.0.0.1:" + std::to_string(mirror.server.port()) + "/"},
                                  {pub.server.url(""), "127.0.0.1:" + std::to_string(pub.server.port()) + "/"}};

  static std::string json(const std::string& body) {
    return LoopbackHttpServer::response(200, "OK", body, {{"Content-Type", "application/json"}});
  }
  Result<std::string> fetch(std::optional<std::string> index) {
    return fetch_pypi_versions(fallbacks, "tallowick", std::move(index));
  }
};

TEST_F(PackageIndexServersTest, NotFoundPassesToTheNextIndex) {
  // The releases hold an unstable 2.1.dev1 and a duplicate "2.1" key. The answer keeps one "2.1"
  // and drops the dev version.
  mirror.answer = json(R"({"info":{},"releases":{"1.0rc1":[],"1.9":[],"2.0":[],"1.0":[],"1.10":[],"1.9.1":[],
                          "2.1.dev1":[],"2.1":[],"2.1":[{"yanked":true}]}})");
  // The caller's index answers 404, so the mirror is asked next and answers, and the public index
  // is never asked.
  auto r = fetch(own.server.url("/simple/"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"(["2.1","2.0","1.10","1.9.1","1.9","1.0","1.0rc1"])");
  ASSERT_EQ(own.requests.size(), 1u);
  EXPECT_EQ(own.requests[0].method, "GET");
  // "/simple/" is stripped before "/pypi/<package>/json" is added.
  EXPECT_EQ(own.requests[0].target, "/pypi/tallowick/json");
  EXPECT_EQ(own.requests[0].header("User-Agent"), "tallowick-dunmarrow");
  EXPECT_EQ(mirror.requests.size(), 1u);
  EXPECT_TRUE(pub.requests.empty()) << "the first answer ends the search";
}

TEST_F(PackageIndexServersTest, FirstUsableAnswerDecides) {
  struct Case {
    std::string answer;
    Result<std::string> want;
  };
  // Every case is a 200 answer from the caller's index, so its body decides the result. Parse
  // errors and a wrong shape are returned without asking the mirror.
  const Case cases[] = {
      {LoopbackHttpServer::response(200, "OK", "<!DOCTYPE html><html></html>", {{"Content-Type", "text/html"}}),
       fail("parse PyPI JSON failed: parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '<'")},
      {json(R"({"releases":["1.0"]})"), fail("unexpected PyPI JSON format: missing 'releases'")},
      {json(R"([{"releases":{}}])"), fail("unexpected PyPI JSON format: missing 'releases'")},
      {json(R"({"info":{"version":"1.0"}})"), fail("unexpected PyPI JSON format: missing 'releases'")},
      {json(R"({"releases":{}})"), std::string("[]")},
      {json(R"({"releases":{"1.0":[],"1.0":[]}} )"), std::string(R"(["1.0"])")},
      {json(R"({"releases":{"\"q\"\u0001":[]}})"), std::string(R"(["\"q\"\u0001"])")},
      // Nesting that once overflowed the stack, and the deepest that is read.
      {json(R"({"releases":{"1.0":[]},"x":)" + std::string(70000, '[') + std::string(70000, ']') + R"(,"y":1})"),
       fail("parse PyPI JSON failed: parse error at line 1, column 539: nested deeper than 512 levels")},
      {json(R"({"releases":{"1.0":[]},"x":)" + std::string(511, '[') + std::string(511, ']') + "}"),
       std::string(R"(["1.0"])")},
  };
  mirror.answer = json(R"({"releases":{"9.9":[]}})");
  // In the nesting cases the prefix `{"releases":{"1.0":[]},"x":` is 27 characters long at level
  // 1. The 512th "[" therefore sits at column 539 and would open level 513, the first one refused.
  // 511 brackets reach exactly level 512 and parse.
  for (const auto& c : cases) {
    own.answer = c.answer;
    auto r = fetch(own.server.url("/simple"));
    ASSERT_EQ(bool(r), bool(c.want)) << c.answer.substr(0, 200);
    EXPECT_EQ(r ? *r : r.error(), c.want ? *c.want : c.want.error()) << c.answer.substr(0, 200);
  }
  EXPECT_TRUE(mirror.requests.empty()) << "an answer that is not JSON ends the search too";
}

TEST_F(PackageIndexServersTest, OnlyPackageNamesAreAsked) {
  own.answer = json(R"({"releases":{"1.0":[]}})");
  const std::string rule = ": a name is ASCII letters and digits, with \".\", \"_\" or \"-\" between them";
  // Each rejected name fails before any request is sent, the non-ASCII one included. "a%2F.." is
  // rejected for its "%".
  for (const std::string name : {".", "..", "", "a/b", "-a", "a.", "a b", "\xC3\xA4", "a%2F.."}) {
    auto r = fetch_pypi_versions(fallbacks, name, own.server.url("/simple"));
    EXPECT_EQ(r ? *r : r.error(), "invalid package name " + debug_quoted(name) + rule);
  }
  EXPECT_TRUE(own.requests.empty() && mirror.requests.empty() && pub.requests.empty());
  for (const std::string name : {"a", "9", "Tallowick_Server-2.0", "a..b"}) {
    auto r = fetch_pypi_versions(fallbacks, name, own.server.url("/simple"));
    EXPECT_EQ(r ? *r : r.error(), R"(["1.0"])") << name;
  }
  ASSERT_EQ(own.requests.size(), 4u);
  // Requests arrive in the order of the accepted names, so entry 2 is the third name, with its
  // case, "_" and "-" kept as they are.
  EXPECT_EQ(own.requests[2].target, "/pypi/Tallowick_Server-2.0/json");
}

TEST_F(PackageIndexServersTest, EveryIndexFailingAnswersTheLastFailure) {
  // The caller's index fails with 500 and the two fallbacks with their default 404, so the error
  // names only the public index, the last one asked.
  own.answer = LoopbackHttpServer::response(500, "Internal Server Error", "");
  const std::string pub_url = pub.server.url("/pypi/tallowick/json");
  EXPECT_EQ(fetch(own.server.url("/simple/")).error(),
            "fetch PyPI versions failed (" + pub_url + "): HTTP status 404 Not Found");
  EXPECT_EQ(own.requests.size(), 1u);
  EXPECT_EQ(mirror.requests.size(), 1u);
  EXPECT_EQ(pub.requests.size(), 1u);

  // An index that cannot be asked at all is passed over the same way.
  pub.answer = json(R"({"releases":{"1.0":[]}})");
  // The empty index gives the relative URL "/pypi/tallowick/json", which cannot be sent and is
  // passed over. The mirror's 404 is passed over too, and the public index answers.
  EXPECT_EQ(*fetch(""), R"(["1.0"])");
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
  // A marker that appears in no URL keeps both fallbacks in the list, so both refused addresses
  // are tried and the error carries the last one's URL.
  fallbacks = {{refused, "never-in-a-url"}, {refused, "refused"}};
  auto r = fetch(std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("fetch PyPI versions failed (" + refused + "/pypi/tallowick/json): ")) << r.error();
}

}  // namespace
}  // namespace tallowick
