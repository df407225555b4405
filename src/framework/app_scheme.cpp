#include <webkit2/webkit2.h>

#include "framework/app_state.h"
#include "framework/assets.h"
#include "framework/uri_schemes.h"

namespace tallowick::framework {

namespace {

void finish_with(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string body,
                 const std::vector<std::pair<std::string, std::string>>& headers) {
  const gsize size = body.size();
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); },
                                             owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

// WebKit paints a page it is handed whole about 40 ms sooner than one it
// navigates to (measured alike for a data: URL and for a URI scheme), so the
// window's first page skips the navigation. What the page loads still comes
// through the scheme, with the policy's header.
void load_app_page(WebKitWebView* view, const AppState& s, const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  const std::string path = uri != nullptr ? g_uri_get_path(uri) : "";
  if (uri != nullptr) g_uri_unref(uri);
  AssetResponse r = serve_asset(*s.config.assets, path.empty() ? "/" : path, s.config.csp);
  if (r.status != 200 || r.content_type != "text/html") {
    webkit_web_view_load_uri(view, url.c_str());
    return;
  }
  webkit_web_view_load_html(view, with_policy_element(r.body, s.config.csp).c_str(), url.c_str());
}

void on_app_scheme(WebKitURISchemeRequest* request, void* state) {
  auto& s = *static_cast<AppState*>(state);
  const char* path = webkit_uri_scheme_request_get_path(request);
  AssetResponse r = serve_asset(*s.config.assets, path && *path ? path : "/", s.config.csp);
  finish_with(request, r.status, r.content_type, std::move(r.body), r.headers);
}

}  // namespace tallowick::framework
