/*
 * Works out which parts of a view an operation may change, then gives only those parts new stamp
 * numbers. The constructor reads the view as it stands before the operation and records a shape
 * with playlist positions. `settle` takes the view after the operation and edits that earlier
 * view's stamp, along with the `imported_in` flags that run parallel to the playlists. The
 * positions count in the old array, so this order matters.
 */
#include "workspace/view_change.h"

#include <algorithm>
#include <string>

#include "workspace/apply_operation_lists.h"
#include "workspace/json_equality.h"

namespace tambolin {
namespace {

// Null stands alike for a view that is no object, a missing member and a member that is no array.
const Json* playlists_of(const Json& view) {
  if (!view.is_object()) return nullptr;
  const auto found = view.find("playlists");
  return found != view.end() && found->is_array() ? &*found : nullptr;
}

bool matches_playlist(const Json& playlist, const std::string& id) {
  if (!playlist.is_object()) return false;
  const auto found = playlist.find("id");
  return found != playlist.end() && found->is_string() && found->get_ref<const std::string&>() == id;
}

// Whether removing the listed ids, as the import's deletion does, takes a track out of it.
bool holds_listed_track(const Json& playlist, const JsonIdSet& listed) {
  if (!playlist.is_object()) return false;
  const auto tracks = playlist.find("tracks");
  if (tracks == playlist.end() || !tracks->is_array()) return false;
  return std::any_of(tracks->begin(), tracks->end(),
                     [&](const Json& track) { return listed.contains(element_id(track)); });
}

}  // namespace

bool holds_imported_track(const Json& playlist) {
  if (!playlist.is_object()) return false;
  const auto tracks = playlist.find("tracks");
  if (tracks == playlist.end() || !tracks->is_array()) return false;
  return std::any_of(tracks->begin(), tracks->end(), [](const Json& track) {
    if (!track.is_object()) return false;
    const auto source = track.find("source");
    return source != track.end() && source->is_string() &&
           source->get_ref<const std::string&>() == "windows_local";
  });
}

// A view that is no object returns before anything is recorded.
ViewChange::ViewChange(const Json& view, const Operation& operation) {
  if (!view.is_object()) return;
  const std::string& kind = operation.kind;
  const Json* playlists = playlists_of(view);
  playlists_array_ = playlists != nullptr;
  playlists_before_ = playlists_array_ ? playlists->size() : 0;
  if (kind == operation_kind::kImport) {
    imported_tracks_ = true;
    return;
  }
  if (kind == operation_kind::kDeleteImport) {
    imported_tracks_ = true;
    if (!playlists_array_) return;
    JsonIdSet listed;
    listed.insert(apply_detail::payload_member(operation.payload, "item_id"));
    shape_ = Shape::some;
    // One deletion can reach several playlists: if those at 0 and 2 hold a listed track,
    // `indices_` becomes {0, 2}.
    for (std::size_t i = 0; i < playlists->size(); ++i) {
      if (holds_listed_track((*playlists)[i], listed)) indices_.push_back(i);
    }
    return;
  }
  if (!playlists_array_) return;
  if (kind == operation_kind::kCreate) {
    shape_ = Shape::insert_front;
  } else if (kind == operation_kind::kDelete) {
    shape_ = Shape::erase;
    // Takes each playlist with the id, duplicates included, in ascending order, which the erasing
    // in `settle` relies on.
    for (std::size_t i = 0; i < playlists->size(); ++i) {
      if (matches_playlist((*playlists)[i], operation.playlist_id)) indices_.push_back(i);
    }
  } else if (kind == operation_kind::kRename || kind == operation_kind::kAdd ||
             kind == operation_kind::kAddLocal || kind == operation_kind::kRemove ||
             kind == operation_kind::kReorder) {
    // Each of these changes at most the first playlist of the id.
    for (std::size_t i = 0; i < playlists->size(); ++i) {
      if (matches_playlist((*playlists)[i], operation.playlist_id)) {
        shape_ = Shape::one;
        indices_.push_back(i);
        break;
      }
    }
  }
}

// False means the recorded change does not fit the view. The stamp and flags may be partly edited
// by then, so they must not be used further.
bool ViewChange::settle(const Json& view, ViewStamp& stamp, std::vector<bool>& imported_in) const {
  const Json* playlists = playlists_of(view);
  if ((playlists != nullptr) != playlists_array_) return false;
  if (playlists_array_) {
    // The positions index both lists without a bounds check, so each must have one entry per old
    // playlist.
    if (!stamp.playlists || stamp.playlists->size() != playlists_before_ ||
        imported_in.size() != playlists_before_) {
      return false;
    }
    std::vector<std::uint64_t>& numbers = *stamp.playlists;
    const std::size_t now = playlists->size();
    switch (shape_) {
      case Shape::none:
        break;
      case Shape::one:
      case Shape::some:
        for (std::size_t i : indices_) {
          numbers[i] = new_stamp_number();
          imported_in[i] = holds_imported_track((*playlists)[i]);
        }
        break;
      case Shape::insert_front:
        // An id already there is not created again: nothing changed then.
        if (now == playlists_before_ + 1) {
          // Old playlists keep their numbers one place further on: {7, 8} becomes {new, 7, 8}.
          numbers.insert(numbers.begin(), new_stamp_number());
          imported_in.insert(imported_in.begin(), holds_imported_track(playlists->front()));
        }
        break;
      case Shape::erase:
        // Goes from the back so that an erasure does not shift positions still to come: with {1,
        // 3}, erasing 1 first would make 3 point at the old 4.
        for (auto i = indices_.rbegin(); i != indices_.rend(); ++i) {
          numbers.erase(numbers.begin() + static_cast<std::ptrdiff_t>(*i));
          imported_in.erase(imported_in.begin() + static_cast<std::ptrdiff_t>(*i));
        }
        break;
    }
    // Catches a count the shape did not foresee, such as two playlists more after a create, where
    // nothing was inserted above.
    if (numbers.size() != now) return false;
  }
  // Applies even when the view has no playlists array.
  if (imported_tracks_ && view.is_object() && view.contains("imported_tracks")) {
    auto member = std::find_if(stamp.members.begin(), stamp.members.end(),
                               [](const auto& entry) { return entry.first == "imported_tracks"; });
    if (member == stamp.members.end()) return false;  // a member added: its place is unknown
    member->second = new_stamp_number();
  }
  return true;
}

}  // namespace tambolin
