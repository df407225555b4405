#include "platform/proxy.h"

#include <initializer_list>

#include "platform/env.h"

namespace tallowick::platform {

namespace {

std::string first_set(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = env_var(name); value && !value->empty()) return *value;
  }
  return "";
}

}  // namespace

ProxySettings system_proxy() {
  ProxySettings settings;
  settings.http = first_set({"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"});
  settings.https = first_set({"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"});
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    const auto value = env_var(name);
    if (!value || value->empty()) continue;
    if (!settings.no_proxy.empty()) settings.no_proxy += ',';
    settings.no_proxy += *value;
  }
  return settings;
}

}  // namespace tallowick::platform
