#pragma once
// The web page's files, stored Brotli-compressed in the program and served decompressed.
#include <optional>
#include <string>
#include <string_view>

namespace tambolin {

struct EmbeddedAsset {
  std::string_view path;        // "/index.html", "/main.js", ...
  std::string_view compressed;  // Brotli (RFC 7932) bytes
};

class EmbeddedAssets {
 public:
  virtual ~EmbeddedAssets() = default;
  // The entry of exactly this path (any query removed by the caller); nullptr when absent.
  virtual const EmbeddedAsset* find(std::string_view path) const = 0;
};

// The table built into this program: the page's nine files, and the window icons under
// "/icons/icon-16.png", "-32", "-48" and "-64" (PNG), which the page never requests.
const EmbeddedAssets& embedded_assets();

struct ServedAsset {
  std::string content_type;
  std::string body;  // decompressed
};

// Looks up a request path (the query, if any, is ignored) and decompresses the entry.
std::optional<ServedAsset> serve_asset(const EmbeddedAssets& assets, std::string_view request_path);

}  // namespace tambolin
