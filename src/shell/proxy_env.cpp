#include "shell/proxy_env.h"

#include "platform/env.h"

namespace tallowick {

namespace {
constexpr const char* kLoopback = "localhost,127.0.0.1";
}

std::optional<std::string> no_proxy_with_loopback(const std::optional<std::string>& value) {
  const std::string current = value.value_or("");
  // A plain substring test: "10.127.0.0.1" also counts as present and is left unchanged.
  if (current.find("127.0.0.1") != std::string::npos) return std::nullopt;
  return current.empty() ? std::string(kLoopback) : current + "," + kLoopback;
}

void exclude_loopback_from_proxies() {
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    // A value that is not valid UTF-8 counts as empty.
    if (auto extended = no_proxy_with_loopback(platform::env_var_utf8(name))) platform::set_env_var(name, *extended);
  }
}

}  // namespace tallowick
