// The interface's files as the program carries them: a table of request paths
// and Brotli-compressed blobs, served from memory.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallowick::framework {

struct AssetBlob {
  const unsigned char* data;
  std::size_t size;
};

struct AssetEntry {
  std::string_view path;  // begins with "/"
  const AssetBlob* blob;  // Brotli-compressed bytes; paths with equal content share one
};

// Entries sorted by path.
struct AssetTable {
  std::span<const AssetEntry> entries;
};

const AssetEntry* find_asset(const AssetTable& table, std::string_view path);

// None when the bytes are not a complete Brotli stream.
std::optional<std::string> decompress_brotli(const AssetBlob& blob);

// The content type by the path's extension; "application/octet-stream" for
// unknown ones.
std::string content_type_for(std::string_view path);

struct AssetResponse {
  int status = 200;
  std::string path;  // the table path that answered
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Answers one request path: the path itself, else with ".html", else with
// "/index.html" appended, else the entry page "/index.html". Every answer
// carries the page's security policy. A table without an entry page, or a
// blob that does not decompress, answers 404 or 500 with a short text.
AssetResponse serve_asset(const AssetTable& table, std::string_view request_path, std::string_view csp);

// The page with its security policy as its first element, for a page that is
// handed to the webview whole and so comes without the policy's header: a
// <meta http-equiv> right after the opening <head> tag, or before everything
// where the page has none.
std::string with_policy_element(std::string_view html, std::string_view csp);

}  // namespace tallowick::framework
