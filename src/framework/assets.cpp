/*
 * Serves the interface's embedded files from memory. A request path is found in the sorted table
 * by binary search, with fallbacks through ".html", "/index.html" and the entry page. The entry's
 * Brotli blob is decompressed whole and labelled by its extension. Every answer, found or not,
 * carries the security policy header, and with_policy_element copies that policy into a page's
 * head for pages handed over without headers.
 */
#include "framework/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "core/text.h"

namespace tallowick::framework {

const AssetEntry* find_asset(const AssetTable& table, std::string_view path) {
  // Relies on the entries being sorted by path: lower_bound yields the first entry not less than
  // the path, so a miss is either the end or a different path.
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it == table.entries.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> decompress_brotli(const AssetBlob& blob) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  std::array<unsigned char, 64 * 1024> buffer;
  const unsigned char* next_in = blob.data;
  std::size_t available_in = blob.size;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each pass drains up to 64 KiB into the buffer. A truncated stream stops with NEEDS_MORE_INPUT
  // rather than looping, and fails below.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    unsigned char* next_out = buffer.data();
    std::size_t available_out = buffer.size();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Success alone is not enough: any bytes left after the stream's end also make the blob count as
  // corrupt.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::string content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html"},          {".js", "text/javascript"},      {".mjs", "text/javascript"},
      {".css", "text/css"},            {".json", "application/json"},   {".webmanifest", "application/manifest+json"},
      {".png", "image/png"},           {".jpg", "image/jpeg"},          {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},           {".svg", "image/svg+xml"},       {".ico", "image/x-icon"},
      {".webp", "image/webp"},         {".woff", "font/woff"},          {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},            {".wasm", "application/wasm"},   {".txt", "text/plain"},
      {".map", "application/json"},    {".mp3", "audio/mpeg"},          {".mp4", "video/mp4"},
      {".wav", "audio/wav"},           {".webm", "video/webm"},         {".pdf", "application/pdf"},
  };
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // Only a dot in the last segment counts: "/v1.2/app" has its dot before the slash, so it gets
  // octet-stream. Lowercasing lets ".PNG" match ".png".
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string ext = ascii_lowercase(path.substr(dot));
    for (const auto& [e, type] : types) {
      if (ext == e) return std::string(type);
    }
  }
  return "application/octet-stream";
}

namespace {

const AssetEntry* resolve(const AssetTable& table, std::string_view path) {
  if (const AssetEntry* e = find_asset(table, path)) return e;
  const std::string html = std::string(path) + ".html";
  if (const AssetEntry* e = find_asset(table, html)) return e;
  // "/docs/" and "/docs" both try "/docs/index.html" here, the latter only after "/docs.html"
  // missed.
  const std::string index = std::string(path) + (path.ends_with('/') ? "index.html" : "/index.html");
  if (const AssetEntry* e = find_asset(table, index)) return e;
  // Any unknown path ends at the entry page, so a 404 arises only when the table lacks
  // "/index.html".
  return find_asset(table, "/index.html");
}

}  // namespace

AssetResponse serve_asset(const AssetTable& table, std::string_view request_path, std::string_view csp) {
  AssetResponse r;
  // Added before resolving so that the 404 and 500 answers carry the policy too.
  r.headers.emplace_back("Content-Security-Policy", std::string(csp));
  const AssetEntry* entry = resolve(table, request_path);
  if (entry == nullptr) {
    r.status = 404;
    r.content_type = "text/plain";
    r.body = "not found";
    return r;
  }
  auto body = decompress_brotli(*entry->blob);
  if (!body) {
    r.status = 500;
    r.content_type = "text/plain";
    r.body = "corrupt asset " + std::string(entry->path);
    return r;
  }
  r.path = entry->path;
  r.content_type = content_type_for(entry->path);
  r.body = std::move(*body);
  return r;
}

std::string with_policy_element(std::string_view html, std::string_view csp) {
  std::string element = "<meta http-equiv=\"Content-Security-Policy\" content=\"";
  for (const char c : csp) {
    switch (c) {
      case '&': element += "&amp;"; break;
      case '"': element += "&quot;"; break;
      case '<': element += "&lt;"; break;
      case '>': element += "&gt;"; break;
      default: element += c;
    }
  }
  element += "\">";
  std::size_t at = 0;
  const std::string lower = ascii_lowercase(html);
  // Searches a lowercased copy so "<HEAD>" matches; its offsets stay valid in `html` because ASCII
  // lowercasing keeps the length. Requiring '>' or whitespace after "<head" skips tags such as
  // "<header".
  for (std::size_t head = lower.find("<head"); head != std::string::npos; head = lower.find("<head", head + 1)) {
    const std::size_t after = head + 5;
    if (after < lower.size() && (lower[after] == '>' || lower[after] == ' ' || lower[after] == '\t' ||
                                 lower[after] == '\n' || lower[after] == '\r')) {
      const std::size_t close = lower.find('>', after);
      // When the tag never closes, `at` stays 0 and the element goes before everything.
      if (close != std::string::npos) at = close + 1;
      break;
    }
  }
  std::string out(html.substr(0, at));
  out += element;
  out += html.substr(at);
  return out;
}

}  // namespace tallowick::framework
