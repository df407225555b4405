#include "shell/app_config.h"

#include "shell/embedded_resources.h"

namespace tallowick {

// WebKit matches an http: or https: source against WebSocket addresses of
// the same host only when the page's own scheme is that one, so the ws: and
// wss: forms of connect-src are named: the server's event stream lives there.
const char* const kContentSecurityPolicy =
    "default-src 'self'; "
    "connect-src 'self' http://127.0.0.1:* http://localhost:* https://* ws://127.0.0.1:* ws://localhost:* wss://*; "
    "img-src 'self' data: blob: http: https: asset: http://asset.localhost https://asset.localhost; "
    "media-src 'self' blob: http://127.0.0.1:* http://localhost:* asset: http://asset.localhost "
    "https://asset.localhost; "
    "style-src 'self' 'unsafe-inline' https://*.bunny.net; "
    "font-src 'self' data: https://*.bunny.net; "
    "script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
    "frame-src 'self'";

namespace {

framework::Capability main_capability() {
  framework::Capability c;
  c.identifier = "default";
  c.windows = {"main", "org-editor-popup"};
  auto grant = [&](const char* plugin, std::initializer_list<const char*> ops) {
    for (const char* op : ops) c.grants.push_back({plugin, op});
  };
  // The framework's defaults: application facts, events, window getters,
  // webviews.
  grant("app", {"*"});
  grant("event", {"*"});
  grant("window", {"title", "inner_size", "outer_position", "is_visible", "is_minimized", "is_maximized",
                   "is_focused", "scale_factor", "labels"});
  grant("webview", {"*"});
  // Windows, besides the defaults.
  grant("window", {"set_focus", "set_position", "set_size", "set_theme", "close"});
  grant("dialog", {"ask", "confirm", "message", "open", "save"});
  // Requests of the interface itself reach this machine's servers only.
  for (const char* op : {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel"}) {
    c.grants.push_back(
        {"http", op, {"http://127.0.0.1", "http://127.0.0.1:*", "http://localhost", "http://localhost:*"}});
  }
  grant("updater", {"check", "download", "install", "download_and_install"});
  grant("autostart", {"enable", "disable", "is_enabled"});
  grant("process", {"exit", "restart"});
  return c;
}

}  // namespace

framework::AppConfig build_app_config() {
  framework::AppConfig config;
  config.product_name = kProductName;
  config.version = kAppVersion;
  config.identifier = kAppIdentifier;

  framework::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Tallowick";
  main.width = 1100;
  main.height = 760;
  main.min_width = 800;
  main.min_height = 600;
  config.windows = {main};

  config.csp = kContentSecurityPolicy;
  config.asset_protocol = true;
  config.asset_scope = {"**"};
  // Settings of the build (CMake cache), never secrets.
  config.updater.endpoints = {TALLOWICK_UPDATE_ENDPOINT};
  config.updater.public_key = TALLOWICK_UPDATE_PUBKEY;
  config.updater.install_mode = "passive";
  config.capabilities = {main_capability()};
  config.icon_rgba = embedded_window_icon();
  config.assets = &embedded_ui_assets();
  return config;
}

}  // namespace tallowick
