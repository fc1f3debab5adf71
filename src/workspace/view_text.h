#pragma once
// The JSON text of a kept home view, written again only where operations changed it: every
// member of the view and every playlist keeps its text until an operation touches it. The
// members that change at every publication (`sync`, `offline_mode`, `imported_tracks`) and the
// playlists that hold imported tracks (whose availability a publication may change) are always
// written afresh.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "workspace/operation.h"

namespace tambolin {

class ViewText {
 public:
  // What an operation is about to change, noted before it is applied.
  struct Planned {
    enum class Shape { none, one, insert_front, erase, all } shape = Shape::none;
    std::vector<std::size_t> indices;  // the playlist changed, or the playlists erased
    std::size_t playlists_before = 0;
  };

  // Forgets every kept text: the view was rebuilt.
  void reset();

  Planned plan(const Json& view, const Operation& operation) const;
  // After the operation was applied to the view.
  void settle(const Planned& planned, const Json& view);

  // The indices of the view's playlists that hold imported tracks, told by the kept texts and by
  // a look at the playlists changed since; nullopt when only a pass over every playlist can tell.
  std::optional<std::vector<std::size_t>> local_playlists(const Json& view) const;

  // The compact text of the view, equal to to_json_text(view).
  std::string write(const Json& view);

 private:
  struct PlaylistText {
    std::string text;  // empty: to be written
    bool has_local = false;
  };
  std::vector<PlaylistText> playlists_;
  bool playlists_known_ = false;  // playlists_ lines up with the view's `playlists`
  std::unordered_map<std::string, std::string> members_;
  std::size_t last_size_ = 0;
};

}  // namespace tambolin
