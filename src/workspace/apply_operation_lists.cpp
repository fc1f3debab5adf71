/*
 * Edits JSON lists by element id for the operation rules, and the two removal functions also trim
 * queued payloads when a change is discarded. Appending and removing work in place and keep the
 * order of what stays; reordering instead builds a new array and leaves its input used up. Ids are
 * gathered into a set or index first, so an edit does not compare every pair of elements.
 */
#include "workspace/apply_operation_lists.h"

#include <cstddef>
#include <vector>

#include "workspace/apply_operation.h"
#include "workspace/json_equality.h"

namespace tambolin {
namespace apply_detail {

const Json& payload_member(const Json& payload, const char* name) {
  // Static, so the returned reference stays valid after the call; otherwise the reference points
  // into `payload` and lasts no longer than it does.
  static const Json null_member;
  if (!payload.is_object()) return null_member;
  const auto found = payload.find(name);
  return found == payload.end() ? null_member : *found;
}

void append_new_by_id(Json& list, const Json& additions) {
  if (!list.is_array() || !additions.is_array()) return;
  JsonIdSet held;
  for (const Json& element : list) held.insert(element_id(element));
  for (const Json& addition : additions) {
    const Json& id = element_id(addition);
    if (held.contains(id)) continue;
    held.insert(id);
    list.push_back(addition);
  }
}

// With tracks a, b, c and item_ids c, x, a, the unknown x is skipped, `order` becomes 2, 0 and
// then 1, and the result is c, a, b. The caller must pass an array and must not use the old
// elements afterwards.
Json reordered_tracks(Json& tracks, const Json& item_ids) {
  // First the indices, in their new order; then the tracks, moved on their last use and
  // copied before it (an id named twice brings the same track twice).
  JsonIdIndex first_index;
  for (std::size_t i = 0; i < tracks.size(); ++i) first_index.add(element_id(tracks[i]), i);
  std::vector<std::size_t> order;
  JsonIdSet placed;
  if (item_ids.is_array()) {
    for (const Json& wanted : item_ids) {
      if (const auto index = first_index.find(wanted)) {
        order.push_back(*index);
        placed.insert(element_id(tracks[*index]));
      }
    }
  }
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const Json& id = element_id(tracks[i]);
    // Also skips repeats among the tracks not named: of two with the same id only the first is
    // kept.
    if (placed.contains(id)) continue;
    placed.insert(id);
    order.push_back(i);
  }
  // For order 0, 0, 1 the counts are 2 and 1: track 0 is copied at its first use and moved at its
  // second. Moving it earlier would leave nothing to copy.
  std::vector<std::size_t> uses_left(tracks.size(), 0);
  for (std::size_t index : order) ++uses_left[index];
  Json result = Json::array();
  result.get_ref<Json::array_t&>().reserve(order.size());
  for (std::size_t index : order) {
    if (--uses_left[index] == 0) {
      result.push_back(std::move(tracks[index]));
    } else {
      result.push_back(tracks[index]);
    }
  }
  return result;
}

}  // namespace apply_detail

void remove_listed_ids(Json& values, const Json& listed) {
  if (!values.is_array() || !listed.is_array() || listed.empty()) return;
  JsonIdSet drop;
  for (const Json& id : listed) drop.insert(id);
  auto& list = values.get_ref<Json::array_t&>();
  std::erase_if(list, [&](const Json& value) { return drop.contains(value); });
}

// Unlike remove_listed_ids, which compares whole elements, this compares each track's id.
void remove_listed_tracks(Json& tracks, const Json& listed_ids) {
  if (!tracks.is_array() || !listed_ids.is_array() || listed_ids.empty()) return;
  JsonIdSet drop;
  for (const Json& id : listed_ids) drop.insert(id);
  auto& list = tracks.get_ref<Json::array_t&>();
  std::erase_if(list, [&](const Json& track) { return drop.contains(element_id(track)); });
}

}  // namespace tambolin
