#include <algorithm>

#include "framework/config.h"

namespace tallowick::framework {

bool capability_allows(const std::vector<Capability>& capabilities, std::string_view label, std::string_view plugin,
                       std::string_view op) {
  return std::any_of(capabilities.begin(), capabilities.end(), [&](const Capability& c) {
    return std::find(c.windows.begin(), c.windows.end(), label) != c.windows.end() &&
           std::any_of(c.grants.begin(), c.grants.end(),
                       [&](const Grant& g) { return g.plugin == plugin && (g.op == "*" || g.op == op); });
  });
}

bool is_app_origin(std::string_view uri) {
  const std::string_view origin = kAppOrigin;
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

}  // namespace tallowick::framework
