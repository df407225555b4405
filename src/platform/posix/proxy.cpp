/*
 * Works out which proxy libcurl should use for a URL. system_proxy reads HTTP_PROXY, HTTPS_PROXY,
 * ALL_PROXY and NO_PROXY from the environment, checking upper case before lower case. Only when
 * neither an http nor an https proxy is set does it attach desktop_proxy_for as a per-URL lookup.
 * That lookup asks GIO's default resolver and turns its first usable answer into a libcurl proxy
 * string, where an empty string means a direct connection.
 */
#include "platform/proxy.h"

#include <gio/gio.h>

#include <initializer_list>
#include <memory>

#include "platform/env.h"

namespace tallowick::platform {

namespace {

std::string first_set(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = env_var(name); value && !value->empty()) return *value;
  }
  return "";
}

bool is_loopback_host(const std::string& host) {
  return host == "localhost" || host.ends_with(".localhost") || host.starts_with("127.") || host == "[::1]" ||
         host == "::1";
}

// The proxy URI GIO gives, as libcurl names it: "direct://" is none, and
// GIO's "socks://" means SOCKS in its newest version.
std::string curl_proxy(std::string_view uri) {
  if (uri.starts_with("direct://")) return "";
  if (uri.starts_with("socks://")) return "socks5://" + std::string(uri.substr(8));
  for (std::string_view scheme : {"http://", "https://", "socks4://", "socks4a://", "socks5://", "socks5h://"}) {
    if (uri.starts_with(scheme)) return std::string(uri);
  }
  return "";
}

}  // namespace

std::string desktop_proxy_for(const std::string& url) {
  const auto parts = url_parts(url);
  if (!parts || is_loopback_host(parts->host)) return "";
  GError* error = nullptr;
  std::unique_ptr<gchar*, decltype(&g_strfreev)> proxies(
      g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), nullptr, &error), g_strfreev);
  // The error text is dropped; a failed lookup shows up as a null list below.
  if (error != nullptr) g_error_free(error);
  if (!proxies) return "";
  // The first that libcurl can speak; GIO lists the others as fallbacks.
  for (gchar** p = proxies.get(); *p != nullptr; ++p) {
    if (std::string_view(*p).starts_with("direct://")) return "";
    if (auto proxy = curl_proxy(*p); !proxy.empty()) return proxy;
  }
  return "";
}

ProxySettings system_proxy() {
  ProxySettings settings;
  settings.http = first_set({"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"});
  settings.https = first_set({"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"});
  // Unlike first_set, both spellings are kept and joined with a comma, so "a" and "b" give "a,b".
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    const auto value = env_var(name);
    if (!value || value->empty()) continue;
    if (!settings.no_proxy.empty()) settings.no_proxy += ',';
    settings.no_proxy += *value;
  }
  // Here the desktop settings apply per URL, because no proxy variable was set.
  if (settings.http.empty() && settings.https.empty()) settings.for_url = desktop_proxy_for;
  return settings;
}

}  // namespace tallowick::platform
