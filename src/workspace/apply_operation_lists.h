#pragma once
// List rules shared by the operation kinds. Every function checks the shapes it is given.
#include "core/json.h"

namespace tambolin::apply_detail {

// A payload member, null when the payload is not an object or lacks it.
const Json& payload_member(const Json& payload, const char* name);

// Appends a copy of each element of `additions` (when it is a list) to `list` unless `list`
// already holds one with an equal id, counting those appended before it.
void append_new_by_id(Json& list, const Json& additions);

// The tracks named by `item_ids` first, in that order, then the others in their old order.
Json reordered_tracks(Json& tracks, const Json& item_ids);

}  // namespace tambolin::apply_detail
