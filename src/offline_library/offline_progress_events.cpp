/*
 * Sends three payload shapes under one event name through a helper that swallows delivery
 * failures; the keys present tell the shapes apart.
 */
#include "offline_library/offline_progress_events.h"

#include <string>

#include "core/json.h"

namespace tambolin {
namespace {

void emit_quietly(const AppHandle& app, const Json& payload) {
  if (!app.events) return;
  try {
    app.events->emit(kOfflineProgressEvent, payload);
  } catch (...) {
    // The page may be gone or busy; the download goes on without it.
  }
}

}  // namespace

// With 5 items of which 2 are pending, the first start sends completed 3, total 5, because items
// already on this PC count as completed.
void emit_item_progress(const AppHandle& app, std::uint64_t completed, std::uint64_t total,
                        std::string_view item_id) {
  emit_quietly(app, Json{{"completed", completed}, {"total", total}, {"item_id", std::string(item_id)}});
}

void emit_chunk_progress(const AppHandle& app, std::uint64_t completed, std::uint64_t total,
                         std::string_view item_id, std::uint64_t bytes, std::uint64_t size) {
  emit_quietly(app, Json{{"completed", completed},
                         {"total", total},
                         {"item_id", std::string(item_id)},
                         {"bytes", bytes},
                         {"size", size}});
}

// Carries no item_id, which sets the end of a run apart from the item payloads.
void emit_end_progress(const AppHandle& app, std::uint64_t completed, std::uint64_t total) {
  emit_quietly(app, Json{{"completed", completed}, {"total", total}});
}

}  // namespace tambolin
