/*
 * Checks both variables in one run: a substring match is left alone, and a value that is not UTF-8
 * becomes the bare loopback list.
 */
#include "shell/proxy_env.h"

#include <gtest/gtest.h>

#include "testing/fixtures.h"

namespace tallowick {
namespace {

TEST(ProxyEnv, BothNamesAreExtendedEachOnItsOwn) {
  testing::ScopedEnv upper("NO_PROXY", "10.127.0.0.1");
  testing::ScopedEnv lower("no_proxy", "\xff\xfe");  // not UTF-8: counts as empty
  exclude_loopback_from_proxies();
  EXPECT_STREQ(std::getenv("NO_PROXY"), "10.127.0.0.1");
  EXPECT_STREQ(std::getenv("no_proxy"), "localhost,127.0.0.1");
}

}  // namespace
}  // namespace tallowick
