#pragma once
// The page built into the executable: a table of Brotli-compressed files by URL path.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "host/common.hpp"

namespace rig::shell {

struct EmbeddedAsset {
  const char* path;  // absolute URL path, "/index.html"
  const char* data;  // Brotli stream
  std::size_t size;
  std::size_t original_size;
};

// The generated table (sorted by path), compiled from the page's build output.
std::span<const EmbeddedAsset> embedded_assets();

class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  const EmbeddedAsset* find(std::string_view path) const;
  // The file served for a request path: the path, path + ".html", path + "/index.html",
  // then "/index.html". Null only when the table has no "/index.html".
  const EmbeddedAsset* resolve(std::string_view path) const;
  std::size_t size() const { return assets_.size(); }

 private:
  std::span<const EmbeddedAsset> assets_;
};

// The Content-Type for a file, by its extension.
std::string_view content_type(std::string_view path);

// The file's original bytes.
Result<std::string> decompress(const EmbeddedAsset& asset);

}  // namespace rig::shell
