/*
 * Checks how system_proxy reads the proxy variables of the environment, and which URLs
 * desktop_proxy_for always sends directly. Each case of the table first sets or clears all eight
 * variables, so nothing from the test process's own environment leaks in. It then compares the
 * three settings and whether the desktop's per-URL lookup stays on.
 */
#include "platform/proxy.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "testing/fixtures.h"

namespace tallowick::platform {
namespace {

TEST(SystemProxy, TakesEitherCaseWithTheUpperCaseFirstAndJoinsBothExemptionLists) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    std::string http;
    std::string https;
    std::string no_proxy;
  };
  const Case cases[] = {
      {{}, "", "", ""},
      {{{"HTTP_PROXY", "http://upper:1"}}, "http://upper:1", "", ""},
      {{{"http_proxy", "http://lower:1"}}, "http://lower:1", "", ""},
      {{{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:1"}}, "http://upper:1", "", ""},
      {{{"HTTP_PROXY", ""}, {"http_proxy", "http://lower:1"}}, "http://lower:1", "", ""},
      {{{"https_proxy", "http://s:1"}, {"all_proxy", "socks5://all:1"}}, "socks5://all:1", "http://s:1", ""},
      {{{"NO_PROXY", "a.test"}, {"no_proxy", "localhost,127.0.0.1"}}, "", "", "a.test,localhost,127.0.0.1"},
      {{{"no_proxy", "b.test"}}, "", "", "b.test"},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<testing::ScopedEnv>> scope;
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                             "NO_PROXY", "no_proxy"}) {
      std::optional<std::string> value;
      for (const auto& [k, v] : c.env) {
        if (std::string(k) == name) value = v;
      }
      // A name the case leaves out gets no value; `scope` holds every ScopedEnv until the case
      // ends.
      scope.push_back(std::make_unique<testing::ScopedEnv>(name, value));
    }
    const ProxySettings got = system_proxy();
    EXPECT_EQ(got.http, c.http);
    EXPECT_EQ(got.https, c.https);
    EXPECT_EQ(got.no_proxy, c.no_proxy);
    // Only the case where neither http nor https came from the environment keeps for_url.
    EXPECT_EQ(static_cast<bool>(got.for_url), c.http.empty() && c.https.empty()) << "the desktop's settings otherwise";
  }
}

TEST(DesktopProxy, ThisMachinesOwnAddressesAndBadUrlsGoDirectly) {
  // Loopback and unparsable URLs give "" whatever the desktop's settings are, so this holds on any
  // machine.
  for (const char* url : {"http://127.0.0.1:18900/api/health", "http://localhost/", "http://[::1]:8/", "not a url"}) {
    EXPECT_EQ(desktop_proxy_for(url), "") << url;
  }
}

}  // namespace
}  // namespace tallowick::platform
