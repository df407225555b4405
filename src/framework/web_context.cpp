/*
 * Creates the WebKit web context for the app. It registers the app and asset URI scheme handlers,
 * marks the app scheme secure and CORS-enabled, and turns on automation when the configuration
 * allows it. An automation session is named after the product, and a request for a web view is
 * answered with the first window's view. The AppState's address is given as callback data with no
 * destroy function, so it must outlive the context.
 */
#include "framework/web_context.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/app_state.h"
#include "framework/uri_schemes.h"
#include "framework/webview_host.h"
#include "framework/webview_settings.h"

namespace tallowick::framework {

namespace {

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& s = *static_cast<AppState*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, s.config.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                     auto& s = *static_cast<AppState*>(data);
                     // No view is created here: the first existing window's view is answered, or
                     // null when no window is open.
                     return s.windows.empty() ? static_cast<WebKitWebView*>(nullptr) : host_of(*s.windows.front()).view;
                   }),
                   data);
}

}  // namespace

WebKitWebContext* make_context(AppState& s, std::optional<platform::Child>& sandbox_check) {
  WebKitWebContext* context = new_web_context(s.config.identifier, sandbox_check, web_process_extension_dir());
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
