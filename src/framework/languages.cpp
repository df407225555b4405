/*
 * Turns locale names into unique language tags in order, skipping "C", "POSIX" and names with '.'
 * or '@', with "en-US" when none are left.
 */
#include "framework/languages.h"

#include <algorithm>

namespace tallowick::framework {

std::vector<std::string> language_tags(const std::vector<std::string>& locale_names) {
  std::vector<std::string> tags;
  for (const auto& name : locale_names) {
    if (name.empty() || name == "C" || name == "POSIX") continue;
    if (name.find_first_of(".@") != std::string::npos) continue;
    std::string tag = name;
    std::replace(tag.begin(), tag.end(), '_', '-');
    // A repeated tag keeps only its first place.
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
  }
  if (tags.empty()) tags.emplace_back("en-US");
  return tags;
}

}  // namespace tallowick::framework
