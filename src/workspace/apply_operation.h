#pragma once
// What each queued operation does to a home record. The same rules build every view and fold
// every accepted operation into the snapshot, so they are pure and deterministic, and they
// never fail: whatever does not fit the record is left as it is.
#include "core/json.h"
#include "workspace/operation.h"

namespace tambolin {

void apply_operation(Json& home, const Operation& operation);

// Drops from `values` every element equal (json_equal) to some element of `listed`.
void remove_listed_ids(Json& values, const Json& listed);

// Drops from `tracks` every track whose id (null when it has none) equals some listed id.
void remove_listed_tracks(Json& tracks, const Json& listed_ids);

}  // namespace tambolin
