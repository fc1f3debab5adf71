/*
 * Turns a request path into a decompressed file and its content type. serve_asset drops the query,
 * finds the entry and unpacks its whole body in memory. A missing entry and a body that does not
 * decompress both give nullopt, so the caller cannot tell them apart.
 */
#include "app/embedded_assets.h"

#include <brotli/decode.h>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

namespace tambolin {

namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

std::optional<std::string> brotli_decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::string output;
  std::array<std::uint8_t, 64 * 1024> chunk{};
  std::size_t available_in = compressed.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  for (;;) {
    // The output side starts afresh each round because `chunk` is reused, while `next_in` and
    // `available_in` carry on from where the decoder stopped.
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Appended before the result is looked at, since the last bytes can come together with
    // success. With 65,000 of the 65,536 bytes still free, 536 are added.
    output.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what the build stored.
        if (available_in != 0) return std::nullopt;
        return output;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream is cut short
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
    return std::nullopt;
  }
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Matches the end of the path with regard to case, so "/main.js" gives text/javascript but
// "/MAIN.JS" the octet-stream fallback.
std::string content_type_of(std::string_view path) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
  }};
  for (const auto& [extension, type] : kTypes) {
    if (ends_with(path, extension)) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace

std::optional<ServedAsset> serve_asset(const EmbeddedAssets& assets,
                                       std::string_view request_path) {
  // Without a '?', find gives npos and substr keeps the whole path; "/main.js?v=2" becomes
  // "/main.js".
  const std::string_view path = request_path.substr(0, request_path.find('?'));
  const EmbeddedAsset* entry = assets.find(path);
  if (entry == nullptr) return std::nullopt;
  auto body = brotli_decompress(entry->compressed);
  if (!body) return std::nullopt;
  return ServedAsset{content_type_of(path), std::move(*body)};
}

}  // namespace tambolin
