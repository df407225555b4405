// The two URI schemes of the web context: the interface's own origin
// (tallowick://localhost, served from the asset table) and local files for
// the pages' images and media (asset://localhost/<percent-encoded path>).
#pragma once

#include <string>
#include <vector>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitWebView WebKitWebView;

namespace tallowick::framework {

struct AppState;

// `state` is the AppState.
void on_app_scheme(WebKitURISchemeRequest* request, void* state);
void on_asset_scheme(WebKitURISchemeRequest* request, void* state);

// Loads the interface's page at `url` (an address of the app origin) into
// the view: an HTML page of the asset table is handed to WebKit whole, under
// that address, with its security policy as an element; anything else is
// navigated to through the scheme.
void load_app_page(WebKitWebView* view, const AppState& state, const std::string& url);

// True when the absolute `path`, normalised ("." and ".." taken out), matches
// one of the scope's patterns: "**" stands for any number of whole folders,
// and no other wildcard reaches across a "/".
bool in_asset_scope(const std::vector<std::string>& scope, const std::string& path);

}  // namespace tallowick::framework
