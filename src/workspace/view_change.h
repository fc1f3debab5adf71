#pragma once
// What one queued operation changes in a kept view, told by the rules that apply it: at most the
// first playlist of its id, a new playlist in front, the playlists of an id removed, or, for the
// import kinds, `imported_tracks` and the playlists that hold the deleted import. Noted before
// the operation is applied and carried into the view's stamp after, so that an edit gives new
// numbers to exactly the parts it may have changed.
#include <cstddef>
#include <vector>

#include "core/json.h"
#include "workspace/operation.h"
#include "workspace/view_stamp.h"

namespace tambolin {

// Whether a playlist holds a track imported on this PC (`source` "windows_local"): the parts
// whose availability a publication may change.
bool holds_imported_track(const Json& playlist);

class ViewChange {
 public:
  // Noted on the view as it is before the operation.
  ViewChange(const Json& view, const Operation& operation);

  // After the operation was applied to the view: the stamp of the view before and, aligned
  // with its playlists, which of them hold an imported track, both brought to the view as it
  // is now. False when the view does not have the shape the rules foretold; then neither is
  // of use and the view is to be stamped by comparison.
  bool settle(const Json& view, ViewStamp& stamp, std::vector<bool>& imported_in) const;

 private:
  enum class Shape { none, one, insert_front, erase, some };
  Shape shape_ = Shape::none;
  std::vector<std::size_t> indices_;  // the playlists changed or removed, in view order
  std::size_t playlists_before_ = 0;
  bool playlists_array_ = false;
  bool imported_tracks_ = false;      // the member changes
};

}  // namespace tambolin
