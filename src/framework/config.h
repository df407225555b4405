// The application's fixed configuration, handed to the framework when the
// application is built.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "framework/assets.h"

namespace tallowick::framework {

struct WindowConfig {
  std::string label;
  std::string url = "index.html";  // a page of the interface, relative to its origin
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  bool resizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool center = false;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // Files dropped on the window reach its page as an event instead of being
  // opened by the webview (framework/file_drop.h).
  bool drag_drop = true;
  bool create_at_start = true;
};

// Which of the framework's operations the pages of which windows may call.
// A grant names a plugin and one of its operations, or "*" for all of them.
// An operation that reaches addresses reaches only those of its grants'
// URL patterns: "scheme://host" (no port but the scheme's own),
// "scheme://host:*" (any port) or "scheme://host:port", each with any path.
struct Grant {
  std::string plugin;
  std::string op;
  std::vector<std::string> urls;
};
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;  // window labels
  std::vector<Grant> grants;
};

// For the updater plugin.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string public_key;  // minisign public key file, base64
  std::string install_mode;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;

  std::vector<WindowConfig> windows;
  std::string csp;
  bool asset_protocol = false;  // local files under asset://localhost/
  std::vector<std::string> asset_scope;
  UpdaterSettings updater;
  std::vector<Capability> capabilities;

  std::span<const unsigned char> icon_rgba;  // 32 × 32
  const AssetTable* assets = nullptr;

  // Test builds only: lets WebKitWebDriver drive the windows, and writes
  // "first-paint" to standard error when the first page shows its first frame.
  bool allow_automation = false;
  bool trace_first_paint = false;
};

// The origin the interface is served from.
inline constexpr const char* kAppScheme = "tallowick";
inline constexpr const char* kAppOrigin = "tallowick://localhost";
// Local files, for the pages' images and media.
inline constexpr const char* kAssetScheme = "asset";

// True when the capabilities let a page in window `label` call `plugin`'s `op`.
bool capability_allows(const std::vector<Capability>& capabilities, std::string_view label, std::string_view plugin,
                       std::string_view op);

// True when they also let it reach `url` with that operation. A URL with a
// user name or password never matches.
bool capability_allows_url(const std::vector<Capability>& capabilities, std::string_view label,
                           std::string_view plugin, std::string_view op, const std::string& url);

// True when `uri` is a page of the interface's own origin.
bool is_app_origin(std::string_view uri);

}  // namespace tallowick::framework
