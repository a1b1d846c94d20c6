/*
 * Serves the page built into the executable: it finds an embedded file for a request path, names
 * its Content-Type from the extension and expands its Brotli bytes. resolve turns a request path
 * into a table entry through a chain of find() lookups, falling back to the start page.
 * content_type and decompress work on one path or entry and keep no state.
 */
#include "lib/shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

namespace rig::shell {

// Each entry is compared in turn and the first exact match wins, so with duplicate paths the
// earlier entry is returned.
const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  for (const auto& a : assets_) {
    if (path == a.path) return &a;
  }
  return nullptr;
}

const EmbeddedAsset* AssetTable::resolve(std::string_view path) const {
  std::string p(path);
  // A missing leading slash is added, so "docs" becomes "/docs" and an empty path becomes "/".
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  if (const auto* a = find(p)) return a;
  if (const auto* a = find(p + ".html")) return a;
  // "/docs/" and "/docs" both name the folder's index page.
  std::string folder = p.back() == '/' ? p.substr(0, p.size() - 1) : p;
  // For "/" the folder is empty, so this tries "/index.html"; for "/docs/" it tries
  // "/docs/index.html".
  if (const auto* a = find(folder + "/index.html")) return a;
  // Any path still unmatched gets the start page.
  return find("/index.html");
}

std::string_view content_type(std::string_view path) {
  static const std::pair<const char*, const char*> types[] = {
      {"html", "text/html"},         {"htm", "text/html"},
      {"js", "text/javascript"},     {"mjs", "text/javascript"},
      {"css", "text/css"},           {"json", "application/json"},
      {"map", "application/json"},   {"svg", "image/svg+xml"},
      {"png", "image/png"},          {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},        {"gif", "image/gif"},
      {"webp", "image/webp"},        {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},       {"woff", "font/woff"},
      {"ttf", "font/ttf"},           {"otf", "font/otf"},
      {"txt", "text/plain"},         {"wasm", "application/wasm"},
      {"webmanifest", "application/manifest+json"},
  };
  // Only the last path segment is searched for a dot: "/a.b/c" has no extension and gets the
  // default type.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  // Matching ignores case: "/app.min.JS" yields "js" and so "text/javascript".
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, type] : types) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

Result<std::string> decompress(const EmbeddedAsset& asset) {
  // The output buffer is exactly the recorded original size, so a stream that would decode to more
  // bytes cannot succeed.
  std::string out(asset.original_size, '\0');
  size_t decoded = out.size();
  auto status = BrotliDecoderDecompress(asset.size, reinterpret_cast<const uint8_t*>(asset.data),
                                        &decoded, reinterpret_cast<uint8_t*>(out.data()));
  // A stream that decodes to fewer bytes than recorded also counts as damaged.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.original_size) {
    return fail(std::string("The embedded file ") + asset.path + " is damaged.");
  }
  return out;
}

}  // namespace rig::shell
