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

// The table built into this program.
const EmbeddedAssets& embedded_assets();

// The program's window icons, a separate table that the page never reaches: "/icon-16.png",
// "/icon-32.png", "/icon-48.png" and "/icon-64.png" (PNG, square, with transparency).
const EmbeddedAssets& window_icons();

struct ServedAsset {
  std::string content_type;
  std::string body;  // decompressed
};

// Looks up a request path (the query, if any, is ignored) and decompresses the entry.
std::optional<ServedAsset> serve_asset(const EmbeddedAssets& assets, std::string_view request_path);

}  // namespace tambolin
