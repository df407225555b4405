/*
 * Tests capability checks with gtest: which URLs a grant's patterns let an operation reach, and
 * how check_grants reports grants that name no registered plugin operation.
 */
#include <gtest/gtest.h>

#include "framework/app_state.h"
#include "framework/config.h"

namespace tallowick::framework {
namespace {

TEST(Capability, AddressesAreReachedOnlyWithinTheGrantsUrlPatterns) {
  // One capability for window main. It grants fetch with loopback patterns, with and without
  // ports, and fetch_send with no patterns at all.
  const std::vector<Capability> caps = {
      {"default",
       {"main"},
       {{"http", "fetch", {"http://127.0.0.1", "http://127.0.0.1:*", "http://localhost", "http://localhost:*"}},
        {"http", "fetch_send", {}}}}};
  // Accepted: bare hosts match the portless patterns and explicit ports match the ":*" ones. The
  // mixed-case host is expected to match too.
  for (const char* url : {"http://127.0.0.1", "http://127.0.0.1/api", "http://127.0.0.1:18900/api/health?x=1",
                          "http://localhost/", "http://LocalHost:8080/", "http://127.0.0.1:80/"}) {
    EXPECT_TRUE(capability_allows_url(caps, "main", "http", "fetch", url)) << url;
  }
  // Refused: hosts that only start or end like an allowed one, another scheme, any user info, an
  // IPv6 loopback that no pattern names, a file URL and text that is no URL.
  for (const char* url : {"http://example.test/", "http://127.0.0.1.example/", "http://localhost.example.test/",
                          "https://127.0.0.1/", "http://user@127.0.0.1/", "http://localhost@example.test/",
                          "http://[::1]/", "file:///etc/passwd", "not a url"}) {
    EXPECT_FALSE(capability_allows_url(caps, "main", "http", "fetch", url)) << url;
  }
  // A window label that the capability does not list gets nothing.
  EXPECT_FALSE(capability_allows_url(caps, "other", "http", "fetch", "http://127.0.0.1/"));
  // A grant without URL patterns reaches no address.
  EXPECT_FALSE(capability_allows_url(caps, "main", "http", "fetch_send", "http://127.0.0.1/"));

  // A "*" op grant limited to port 8080: another port or no port fails.
  const std::vector<Capability> one_port = {{"p", {"main"}, {{"http", "*", {"http://127.0.0.1:8080"}}}}};
  EXPECT_TRUE(capability_allows_url(one_port, "main", "http", "fetch", "http://127.0.0.1:8080/x"));
  EXPECT_FALSE(capability_allows_url(one_port, "main", "http", "fetch", "http://127.0.0.1:8081/x"));
  EXPECT_FALSE(capability_allows_url(one_port, "main", "http", "fetch", "http://127.0.0.1/x"));
}

TEST(Capability, EveryGrantNamesARegisteredOperation) {
  const std::vector<Plugin> plugins = {{"dialog", {{"ask", {}}, {"open", {}}}}, {"app", {{"version", {}}}}};
  // Builds a capability with a valid dialog|ask grant plus the one under test.
  auto with = [](Grant grant) { return std::vector<Capability>{{"default", {"main"}, {{"dialog", "ask"}, grant}}}; };
  EXPECT_TRUE(check_grants(with({"app", "*"}), plugins));
  EXPECT_TRUE(check_grants(with({"dialog", "open"}), plugins));
  // A misspelt operation of a known plugin fails with the first bad grant's text.
  EXPECT_EQ(check_grants(with({"dialog", "opne"}), plugins).error(),
            "capability default grants dialog|opne, which no plugin has");
  // "*" still needs the plugin to be registered.
  EXPECT_EQ(check_grants(with({"updater", "*"}), plugins).error(),
            "capability default grants updater|*, which no plugin has");
}

}  // namespace
}  // namespace tallowick::framework
