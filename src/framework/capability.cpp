/*
 * Decides from the configured capabilities whether a page in a given window may call a plugin
 * operation and, for operations that reach addresses, whether a URL falls within a grant's
 * patterns. grants is the shared search: capability_allows gives it an always-true extra test, and
 * capability_allows_url gives it one that matches the parsed URL against each grant's patterns
 * through url_matches. check_grants checks the configuration against the registered plugins, and
 * is_app_origin tells whether a URI belongs to the interface's own origin.
 */
#include <algorithm>

#include "framework/app_state.h"
#include "framework/config.h"
#include "platform/http_client.h"

namespace tallowick::framework {

namespace {

// True when some capability lists the window label and holds a grant for the plugin whose op is
// "*" or equal to op, and which also passes `also`.
bool grants(const std::vector<Capability>& capabilities, std::string_view label, std::string_view plugin,
            std::string_view op, const std::function<bool(const Grant&)>& also) {
  return std::any_of(capabilities.begin(), capabilities.end(), [&](const Capability& c) {
    return std::find(c.windows.begin(), c.windows.end(), label) != c.windows.end() &&
           std::any_of(c.grants.begin(), c.grants.end(),
                       [&](const Grant& g) { return g.plugin == plugin && (g.op == "*" || g.op == op) && also(g); });
  });
}

bool url_matches(const std::string& pattern, const platform::UrlParts& url) {
  const auto scheme_end = pattern.find("://");
  if (scheme_end == std::string::npos || pattern.substr(0, scheme_end) != url.scheme) return false;
  std::string_view authority = std::string_view(pattern).substr(scheme_end + 3);
  const auto colon = authority.find(':');
  const std::string_view host = authority.substr(0, colon);
  if (host != url.host) return false;
  if (colon == std::string_view::npos) return !url.port.has_value();
  const std::string_view port = authority.substr(colon + 1);
  return port == "*" || (url.port && port == *url.port);
}

}  // namespace

bool capability_allows(const std::vector<Capability>& capabilities, std::string_view label, std::string_view plugin,
                       std::string_view op) {
  return grants(capabilities, label, plugin, op, [](const Grant&) { return true; });
}

bool capability_allows_url(const std::vector<Capability>& capabilities, std::string_view label,
                           std::string_view plugin, std::string_view op, const std::string& url) {
  const auto parts = platform::url_parts(url);
  if (!parts || parts->user_info) return false;
  // A grant with an empty URL list allows no address.
  return grants(capabilities, label, plugin, op, [&](const Grant& g) {
    return std::any_of(g.urls.begin(), g.urls.end(), [&](const std::string& p) { return url_matches(p, *parts); });
  });
}

Result<void> check_grants(const std::vector<Capability>& capabilities, const std::vector<Plugin>& plugins) {
  for (const auto& c : capabilities) {
    for (const auto& g : c.grants) {
      const auto plugin = std::find_if(plugins.begin(), plugins.end(), [&](const Plugin& p) { return p.name == g.plugin; });
      // Only the first plugin of that name is checked, and "*" needs only the plugin to exist.
      if (plugin != plugins.end() && (g.op == "*" || plugin->ops.contains(g.op))) continue;
      return fail("capability " + c.identifier + " grants " + g.plugin + "|" + g.op + ", which no plugin has");
    }
  }
  return ok();
}

bool is_app_origin(std::string_view uri) {
  const std::string_view origin = kAppOrigin;
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

}  // namespace tallowick::framework
