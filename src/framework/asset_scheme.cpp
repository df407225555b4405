#include <fnmatch.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "framework/app_state.h"
#include "framework/assets.h"
#include "framework/main_thread.h"
#include "framework/uri_schemes.h"
#include "platform/file_handle.h"

namespace tallowick::framework {

namespace fs = std::filesystem;

namespace {

// A page asks for pictures and media; a file beyond this is refused rather
// than read into both processes.
constexpr std::uint64_t kAssetBytesMax = 256ull * 1024 * 1024;

std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// "**" stands for any number of whole segments; every other segment is an
// fnmatch pattern of its own, so that no wildcard reaches across a "/".
bool match_segments(const std::vector<std::string>& pattern, std::size_t p, const std::vector<std::string>& path,
                    std::size_t i) {
  if (p == pattern.size()) return i == path.size();
  if (pattern[p] == "**") {
    for (std::size_t k = i; k <= path.size(); ++k) {
      if (match_segments(pattern, p + 1, path, k)) return true;
    }
    return false;
  }
  return i < path.size() && fnmatch(pattern[p].c_str(), path[i].c_str(), 0) == 0 &&
         match_segments(pattern, p + 1, path, i + 1);
}

struct AssetRead {
  std::string path;                       // as the page asked, absolute
  const std::vector<std::string>* scope;  // lives as long as the application
  // The outcome, on the worker.
  std::optional<std::string> bytes;
  GIOErrorEnum error = G_IO_ERROR_FAILED;
  std::string error_text;
};

void refuse(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// On a worker: the file itself (links resolved) must lie in the scope, be a
// regular file and not be too large; it is read whole.
void read_asset(AssetRead& r) {
  std::error_code ec;
  const fs::path real = fs::canonical(r.path, ec);
  if (ec) {
    r.error = G_IO_ERROR_NOT_FOUND;
    r.error_text = ec.message();
    return;
  }
  if (!in_asset_scope(*r.scope, real.string())) {
    r.error = G_IO_ERROR_PERMISSION_DENIED;
    r.error_text = "outside the asset scope";
    return;
  }
  // Never waits for a FIFO's writer, and refuses devices that never end.
  auto file = platform::open_for_reading(real);
  auto size = file ? file->size() : Result<std::uint64_t>(fail(file.error()));
  if (!size) {
    r.error_text = size.error();
    return;
  }
  if (*size > kAssetBytesMax) {
    r.error_text = "file too large";
    return;
  }
  // No more than the file held when it was opened, should it grow meanwhile.
  auto bytes = file->read_to_end(*size);
  if (!bytes) {
    r.error_text = bytes.error();
    return;
  }
  r.bytes = std::move(*bytes);
}

}  // namespace

bool in_asset_scope(const std::vector<std::string>& scope, const std::string& path) {
  const fs::path normal = fs::path(path).lexically_normal();
  if (!normal.is_absolute()) return false;
  const auto path_segments = segments(normal.string());
  for (const auto& pattern : scope) {
    if (match_segments(segments(pattern), 0, path_segments, 0)) return true;
  }
  return false;
}

// asset://localhost/<percent-encoded path>: a readable local file in the
// scope, for pages of the interface only. The file is opened and read on a
// worker, so that a slow disk or a special file never holds up the window.
void on_asset_scheme(WebKitURISchemeRequest* request, void* state) {
  auto& s = *static_cast<AppState*>(state);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!s.config.asset_protocol || page == nullptr || !is_app_origin(page)) {
    return refuse(request, G_IO_ERROR_PERMISSION_DENIED, "asset protocol refused");
  }
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = std::string(kAssetScheme) + "://localhost/";
  if (!uri.starts_with(prefix)) return refuse(request, G_IO_ERROR_NOT_FOUND, "not found");
  std::string encoded = uri.substr(prefix.size());
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  char* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
  if (decoded == nullptr) return refuse(request, G_IO_ERROR_INVALID_ARGUMENT, "bad path");
  const std::string path = decoded;
  g_free(decoded);
  // Checked here as asked, and again on the worker as the file really is.
  if (!in_asset_scope(s.config.asset_scope, path)) {
    return refuse(request, G_IO_ERROR_PERMISSION_DENIED, "outside the asset scope");
  }

  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* request = static_cast<WebKitURISchemeRequest*>(data);
        auto& r = *static_cast<AssetRead*>(g_task_get_task_data(G_TASK(result)));
        taken_over(&r);
        if (!r.bytes) {
          refuse(request, r.error, r.error_text);
        } else {
          const gsize size = r.bytes->size();
          auto* owned = new std::string(std::move(*r.bytes));
          GBytes* bytes = g_bytes_new_with_free_func(owned->data(), size,
                                                     [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
          GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
          webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), content_type_for(r.path).c_str());
          g_object_unref(stream);
          g_bytes_unref(bytes);
        }
        // The task, and with it `r`, may end on GLib's thread, which drops
        // the task's last reference after this.
        handed_over(&r);
        g_object_unref(request);
      },
      g_object_ref(request));
  auto* read = new AssetRead{path, &s.config.asset_scope};
  g_task_set_task_data(task, read, [](gpointer data) {
    taken_over(data);
    delete static_cast<AssetRead*>(data);
  });
  handed_over(read);
  g_task_run_in_thread(task, [](GTask*, gpointer, gpointer data, GCancellable*) {
    taken_over(data);
    read_asset(*static_cast<AssetRead*>(data));
    handed_over(data);
  });
  g_object_unref(task);
}

}  // namespace tallowick::framework
