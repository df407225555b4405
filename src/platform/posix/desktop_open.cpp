/*
 * Opens paths and URIs with the desktop's default application through GIO, and shows a file in a
 * file manager. Paths are made absolute and normalised and then turned into file URIs.
 * show_in_file_manager sends ShowItems to the FileManager1 service on the session bus when that
 * service is available. If the service is absent, the bus cannot be opened, or the call cannot be
 * sent, it opens the containing folder instead.
 */
#include "platform/desktop_open.h"

#include <gio/gio.h>

#include "platform/posix/session_bus_connection.h"
#include "platform/session_bus.h"

namespace tallowick::platform {

namespace {

constexpr const char* kFileManager = "org.freedesktop.FileManager1";

// Takes ownership of `error` and frees it; a null error gives generic text.
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// The path from the root, without "." and ".." steps or a trailing "/".
Result<std::filesystem::path> absolute_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec).lexically_normal();
  if (ec) return fail(ec.message());
  // A trailing "/" leaves an empty filename after normalising; the parent drops it, so "/a/b/"
  // becomes "/a/b", while "/" keeps its form.
  if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();
  return absolute;
}

Result<std::string> file_uri(const std::filesystem::path& path) {
  auto absolute = absolute_path(path);
  if (!absolute) return fail(std::move(absolute).error());
  GError* error = nullptr;
  g_autofree char* uri = g_filename_to_uri(absolute->c_str(), nullptr, &error);
  if (uri == nullptr) return fail(take_error(error));
  return std::string(uri);
}

}  // namespace

Result<void> open_uri_with_default(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return fail(take_error(error));
  return ok();
}

Result<void> open_path_with_default(const std::filesystem::path& path) {
  auto uri = file_uri(path);
  if (!uri) return fail(std::move(uri).error());
  return open_uri_with_default(*uri);
}

Result<void> show_in_file_manager(const std::filesystem::path& path) {
  auto absolute = absolute_path(path);
  if (!absolute) return fail(std::move(absolute).error());
  // The path is already absolute; it is kept so its parent can be used for the fallback.
  auto uri = file_uri(*absolute);
  if (!uri) return fail(std::move(uri).error());
  if (session_bus_service_available(kFileManager)) {
    if (auto bus = open_session_bus()) {
      const char* items[] = {uri->c_str(), nullptr};
      // The items, and a start-up notification id (none).
      GVariant* body = g_variant_new("(^ass)", items, "");
      if (send_without_reply(bus->get(), kFileManager, "/org/freedesktop/FileManager1", kFileManager, "ShowItems",
                             body)) {
        return ok();
      }
    }
  }
  // Opening the parent shows the folder but does not select the item.
  return open_path_with_default(absolute->parent_path());
}

}  // namespace tallowick::platform
