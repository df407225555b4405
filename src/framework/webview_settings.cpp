#include "framework/webview_settings.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>
#include <vector>

#include "core/stderr.h"
#include "framework/languages.h"
#include "platform/process_info.h"

namespace tallowick::framework {

namespace {

// Whether open_display turned GTK's GL off (the user's own GDK_GL is theirs).
bool gl_turned_off = false;

// What WebKit says when it finds GTK's GL off.
constexpr std::string_view kGlOffWarning = "Disabled hardware acceleration because GTK failed to initialize GL";

void drop_gl_off_warning(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (message != nullptr && std::string_view(message).starts_with(kGlOffWarning)) return;
  g_log_default_handler(domain, level, message, nullptr);
}

}  // namespace

void set_web_process_environment() {
  // The web process paints by default on a pool of threads, each with a GL
  // context and paint caches of its own: some 50 MiB from the first frame
  // (with Mesa's software GL), for flat pages of forms and lists that one
  // thread paints as fast. A value the user set stays.
  g_setenv("WEBKIT_SKIA_GPU_PAINTING_THREADS", "0", FALSE);
  // The interface's scripts are small and run in short bursts: JavaScript's
  // compiling tiers (their compiler code, executable memory and threads) held
  // some 9 MiB of the web process from the first view, while its interpreter
  // answers the page's calls as fast. No memory is then both writable and
  // executable in the web process either. A value the user set stays.
  g_setenv("JSC_useJIT", "0", FALSE);
  // Its collector marked a heap of a few MiB with a helper thread for each
  // core and a thread of its own beside the page's: eight more threads in the
  // web process from the first collection on, with their stacks and
  // allocation caches (some 0.8 MiB on a first run), where the page's own
  // thread marks that heap within a few milliseconds. Values the user set
  // stay.
  g_setenv("JSC_numberOfGCMarkers", "1", FALSE);
  g_setenv("JSC_useConcurrentGC", "0", FALSE);
}

bool open_display() {
  // GDK reads GDK_GL only while it opens the display. A value the user set
  // stays, and is the only one children see.
  const bool ours = g_getenv("GDK_GL") == nullptr;
  if (ours) g_setenv("GDK_GL", "disable", TRUE);
  const bool opened = gtk_init_check(nullptr, nullptr);
  if (ours) g_unsetenv("GDK_GL");
  gl_turned_off = ours;
  return opened;
}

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

bool sandbox_works(std::optional<platform::Child>& check) {
  if (!check) return false;
  auto status = check->wait();
  return status && status->success();
}

std::filesystem::path web_process_extension_dir() { return platform::current_exe_dir() / "web-process"; }

WebKitWebContext* new_web_context(const std::string& identifier, std::optional<platform::Child>& sandbox_check,
                                  const std::filesystem::path& extension_dir) {
  const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + identifier;
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + identifier;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  // WebKit looks at GTK's GL once, while its first context is made, and warns
  // on every start when it finds GL off, as open_display left it on purpose:
  // that warning is left out (the one a GDK_GL of the user's own causes stays).
  const guint quiet = gl_turned_off ? g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, drop_gl_off_warning, nullptr) : 0;
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  if (quiet != 0) g_log_remove_handler(nullptr, quiet);
  g_object_unref(data);
  // One application whose files come from memory: no page or memory cache.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  // WebKit takes the page's languages from the C library's locale, which
  // knows only the locales generated on this machine; GLib reads the user's
  // settings themselves.
  std::vector<std::string> names;
  for (const gchar* const* n = g_get_language_names(); *n != nullptr; ++n) names.emplace_back(*n);
  const auto tags = language_tags(names);
  std::vector<const gchar*> list;
  for (const auto& tag : tags) list.push_back(tag.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());

  // Without it the windows work the same; its web processes keep more memory.
  std::error_code error;
  if (std::filesystem::is_directory(extension_dir, error)) {
    webkit_web_context_set_web_extensions_directory(context, extension_dir.c_str());
  }

  if (sandbox_works(sandbox_check)) {
    webkit_web_context_set_sandbox_enabled(context, TRUE);
  } else {
    eprint("WebKit's process sandbox cannot run on this machine (bubblewrap failed); running without it\n");
  }
  return context;
}

WebKitWebView* new_web_view(WebKitWebContext* context, WebKitUserContentManager* content, bool automation) {
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                     "user-content-manager", content, "is-controlled-by-automation",
                                                     automation ? TRUE : FALSE, nullptr));
  // The interface is a flat page: painting it without compositing keeps
  // about 45 MiB of layer buffers and GL contexts out of the web process and
  // paints its first frame sooner.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return view;
}

}  // namespace tallowick::framework
