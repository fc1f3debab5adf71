#pragma once
// The event `offline-progress` that tells the page how a playlist download goes. Emitting never
// fails a download: a sink that cannot deliver is ignored.
#include <cstdint>
#include <string_view>

#include "platform/app_handle.h"

namespace tambolin {

inline constexpr const char* kOfflineProgressEvent = "offline-progress";

// A worker starts or finishes an item: {completed, total, item_id}.
void emit_item_progress(const AppHandle& app, std::uint64_t completed, std::uint64_t total,
                        std::string_view item_id);
// A chunk of an item is stored: {completed, total, item_id, bytes, size}.
void emit_chunk_progress(const AppHandle& app, std::uint64_t completed, std::uint64_t total,
                         std::string_view item_id, std::uint64_t bytes, std::uint64_t size);
// The run has written the index: {completed, total}.
void emit_end_progress(const AppHandle& app, std::uint64_t completed, std::uint64_t total);

}  // namespace tambolin
