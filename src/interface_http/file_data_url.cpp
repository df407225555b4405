#include "interface_http/file_data_url.h"

#include "core/base64.h"
#include "core/command_table.h"
#include "core/text.h"
#include "platform/file_io.h"

namespace tallowick {

std::string_view mime_type_for(std::string_view file_name) {
  const auto slash = file_name.rfind('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  const auto dot = file_name.rfind('.');
  // A name that begins with its only dot has no extension.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  const std::string ext = ascii_lowercase(file_name.substr(dot + 1));
  struct Entry {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Entry table[] = {
      {"png", "image/png"},       {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},       {"bmp", "image/bmp"},         {"webp", "image/webp"},
      {"svg", "image/svg+xml"},   {"pdf", "application/pdf"},   {"txt", "text/plain"},
      {"md", "text/plain"},       {"csv", "text/csv"},          {"json", "application/json"},
  };
  for (const auto& e : table) {
    if (e.ext == ext) return e.type;
  }
  return "application/octet-stream";
}

Result<std::string> read_file_base64(std::string path) {
  // The system would read the file named by the text before the NUL, and the
  // type would come from the text after it.
  if (path.find('\0') != std::string::npos) {
    return fail(command_detail::path_holds_nul_error("path", "read_file_base64"));
  }
  if (!platform::path_exists(path)) return fail("File not found: " + path);
  auto content = platform::read_file(path);
  if (!content) return fail("Failed to read " + path + ": " + content.error());
  return "data:" + std::string(mime_type_for(path)) + ";base64," + base64_encode(*content);
}

}  // namespace tallowick
