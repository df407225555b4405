#include "framework/languages.h"

#include <gtest/gtest.h>

namespace tallowick::framework {
namespace {

TEST(LanguageTags, FollowTheLocaleNamesInOrderWithoutCodeSetsAndAreEnglishForTheCLocale) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {{"zh_CN.UTF-8", "zh_CN", "zh.UTF-8", "zh", "C"}, {"zh-CN", "zh"}},
      {{"en_GB.UTF-8@euro", "en_GB@euro", "en_GB", "en", "C"}, {"en-GB", "en"}},
      // LANGUAGE lists several languages: all of them, in its order.
      {{"de_DE", "de", "en_US", "en", "de", "C"}, {"de-DE", "de", "en-US", "en"}},
      // No language named: the C locale's English.
      {{"C.UTF-8", "C"}, {"en-US"}},
      {{"POSIX"}, {"en-US"}},
      {{}, {"en-US"}},
  };
  for (const auto& c : cases) EXPECT_EQ(language_tags(c.names), c.tags) << ::testing::PrintToString(c.names);
}

}  // namespace
}  // namespace tallowick::framework
