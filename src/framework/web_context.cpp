#include "framework/web_context.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "core/stderr.h"
#include "framework/app_state.h"
#include "framework/languages.h"
#include "framework/uri_schemes.h"
#include "framework/webview_host.h"

namespace tallowick::framework {

namespace {

bool sandbox_works(std::optional<platform::Child>& check) {
  if (!check) return false;
  auto status = check->wait();
  return status && status->success();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& s = *static_cast<AppState*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, s.config.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                     auto& s = *static_cast<AppState*>(data);
                     return s.windows.empty() ? static_cast<WebKitWebView*>(nullptr) : host_of(*s.windows.front()).view;
                   }),
                   data);
}

}  // namespace

std::optional<platform::Child> start_sandbox_check() {
  platform::Command check{.program = "bwrap",
                          .args = {"--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "--proc", "/proc",
                                   "--dev", "/dev", "true"}};
  check.out = platform::Stdio::null();
  check.err = platform::Stdio::null();
  auto child = platform::spawn(check);
  if (!child) return std::nullopt;
  return std::move(*child);
}

void set_web_process_environment() {
  // The web process paints by default on a pool of threads, each with a GL
  // context and paint caches of its own: some 50 MiB from the first frame
  // (with Mesa's software GL), for flat pages of forms and lists that one
  // thread paints as fast. A value the user set stays.
  g_setenv("WEBKIT_SKIA_GPU_PAINTING_THREADS", "0", FALSE);
}

WebKitWebContext* make_context(AppState& s, std::optional<platform::Child>& sandbox_check) {
  const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + s.config.identifier;
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + s.config.identifier;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // One application whose files come from memory: no page or memory cache.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  // WebKit takes the page's languages from the C library's locale, which
  // knows only the locales generated on this machine; GLib reads the user's
  // settings themselves.
  std::vector<std::string> names;
  for (const gchar* const* n = g_get_language_names(); *n != nullptr; ++n) names.emplace_back(*n);
  const auto tags = language_tags(names);
  if (!tags.empty()) {
    std::vector<const gchar*> list;
    for (const auto& tag : tags) list.push_back(tag.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, list.data());
  }

  if (sandbox_works(sandbox_check)) {
    webkit_web_context_set_sandbox_enabled(context, TRUE);
  } else {
    eprint("WebKit's process sandbox cannot run on this machine (bubblewrap failed); running without it\n");
  }

  webkit_web_context_register_uri_scheme(context, kAppScheme, on_app_scheme, &s, nullptr);
  webkit_web_context_register_uri_scheme(context, kAssetScheme, on_asset_scheme, &s, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);

  if (s.config.allow_automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &s);
  }
  return context;
}

}  // namespace tallowick::framework
