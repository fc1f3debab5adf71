#pragma once
// An asset table over entries fixed at build time; the generated asset sources use it.
#include <span>
#include <string_view>

#include "app/embedded_assets.h"

namespace tambolin {

class StaticAssetTable final : public EmbeddedAssets {
 public:
  explicit StaticAssetTable(std::span<const EmbeddedAsset> entries) : entries_(entries) {}

  // A handful of entries: a linear search by exact path is all the lookup needs.
  const EmbeddedAsset* find(std::string_view path) const override {
    for (const auto& entry : entries_) {
      if (entry.path == path) return &entry;
    }
    return nullptr;
  }

 private:
  std::span<const EmbeddedAsset> entries_;
};

}  // namespace tambolin
