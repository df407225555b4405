// The page's preferred languages (navigator.languages) from the user's
// locale settings, so that the interface speaks the desktop's language.
#pragma once

#include <string>
#include <vector>

namespace tallowick::framework {

// Language tags ("zh-CN", "zh") from locale names in order of preference, as
// GLib lists them from LANGUAGE, LC_ALL, LC_MESSAGES and LANG ("zh_CN.UTF-8",
// "zh_CN", "zh", "C"). Names with a code set or modifier repeat a plainer
// one and are left out, and so are "C" and "POSIX", which name no language:
// when nothing else is named, the C locale's language is English ("en-US"),
// as it is for WebKit and for the C library's messages.
std::vector<std::string> language_tags(const std::vector<std::string>& locale_names);

}  // namespace tallowick::framework
