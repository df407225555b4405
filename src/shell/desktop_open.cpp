#include "shell/desktop_open.h"

#include "core/text.h"
#include "platform/desktop_open.h"
#include "platform/file_io.h"

namespace tallowick {

namespace {

// The scheme of a URL as RFC 3986 writes it, lower-cased; empty when the
// text does not start with one.
std::string url_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  const std::string_view scheme = url.substr(0, colon);
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(scheme[0])) return "";
  for (char c : scheme) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return "";
  }
  return ascii_lowercase(scheme);
}

// A text with a NUL would name a shorter path than the one shown.
bool names_existing_path(const std::string& path) {
  return path.find('\0') == std::string::npos && platform::path_exists(path);
}

}  // namespace

Result<void> open_external_url(std::string url) {
  // The desktop would read the text only up to a NUL.
  if (url.find('\0') != std::string::npos) return fail("Failed to open URL: the URL holds a NUL character");
  const std::string scheme = url_scheme(url);
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return fail("Failed to open URL: unsupported scheme");
  if (auto opened = platform::open_uri_with_default(url); !opened) return fail("Failed to open URL: " + opened.error());
  return ok();
}

Result<void> open_file_with_default(std::string path) {
  if (!names_existing_path(path)) return fail("File does not exist: " + path);
  if (auto opened = platform::open_path_with_default(path); !opened) {
    return fail("Failed to open file: " + opened.error());
  }
  return ok();
}

Result<void> show_item_in_folder(std::string path) {
  if (!names_existing_path(path)) return fail("Path does not exist: " + path);
  if (auto shown = platform::show_in_file_manager(path); !shown) {
    return fail("Failed to open explorer: " + shown.error());
  }
  return ok();
}

void register_desktop_open_commands(CommandTable& table) {
  table.add("open_external_url", RunKind::Sync, open_external_url, {"url"});
  table.add("open_file_with_default", RunKind::Sync, open_file_with_default, {"path"});
  table.add("show_item_in_folder", RunKind::Sync, show_item_in_folder, {"path"});
}

}  // namespace tallowick
