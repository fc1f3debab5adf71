/*
 * Builds the JSON text of a view from pieces kept between calls, so that a write serializes again
 * only the pieces that are blank or must be fresh. An operation passes through in three steps:
 * `plan` reads the view while the old positions still hold, the caller applies the operation, and
 * `settle` blanks, shifts or drops the kept playlist texts to match. The next `write` fills the
 * blanks. Skipping a step leaves `playlists_` out of line with the view, unless `reset` is called.
 */
#include "workspace/view_text.h"

#include <algorithm>
#include <string_view>

namespace tambolin {
namespace {

// A playlist without an `id`, or with one that is not a string, matches no operation.
bool matches_playlist(const Json& playlist, const std::string& id) {
  if (!playlist.is_object()) return false;
  const auto found = playlist.find("id");
  return found != playlist.end() && found->is_string() && found->get_ref<const std::string&>() == id;
}

bool holds_local_track(const Json& playlist) {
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

// Members whose value changes at every publication.
bool always_written(std::string_view name) {
  return name == "sync" || name == "offline_mode" || name == "imported_tracks";
}

}  // namespace

// `last_size_` stays, since it only guides how much `write` reserves.
void ViewText::reset() {
  playlists_.clear();
  playlists_known_ = false;
  members_.clear();
}

ViewText::Planned ViewText::plan(const Json& view, const Operation& operation) const {
  Planned planned;
  const auto playlists = view.is_object() ? view.find("playlists") : view.end();
  if (playlists == view.end() || !playlists->is_array()) return planned;
  planned.playlists_before = playlists->size();
  const std::string& kind = operation.kind;
  if (kind == operation_kind::kCreate) {
    planned.shape = Planned::Shape::insert_front;
  } else if (kind == operation_kind::kDelete) {
    // Takes every playlist of the id, where the edits below stop at the first.
    planned.shape = Planned::Shape::erase;
    for (std::size_t i = 0; i < playlists->size(); ++i) {
      if (matches_playlist((*playlists)[i], operation.playlist_id)) planned.indices.push_back(i);
    }
  } else if (kind == operation_kind::kDeleteImport) {
    planned.shape = Planned::Shape::all;
  } else if (kind == operation_kind::kImport) {
    // The playlists keep their texts; `imported_tracks` is written afresh anyway.
    planned.shape = Planned::Shape::none;
  } else {
    // Every other kind changes at most the first playlist of the id.
    for (std::size_t i = 0; i < playlists->size(); ++i) {
      if (matches_playlist((*playlists)[i], operation.playlist_id)) {
        planned.shape = Planned::Shape::one;
        planned.indices.push_back(i);
        break;
      }
    }
  }
  return planned;
}

void ViewText::settle(const Planned& planned, const Json& view) {
  // No texts line up with the view, so there is nothing to shift; the next `write` starts from
  // blanks.
  if (!playlists_known_) return;
  const auto playlists = view.is_object() ? view.find("playlists") : view.end();
  const std::size_t now = playlists != view.end() && playlists->is_array() ? playlists->size() : 0;
  switch (planned.shape) {
    case Planned::Shape::none:
      break;
    case Planned::Shape::one:
      // `plan` chooses this shape only together with an index, so `front()` exists. An empty text
      // also makes `has_local` count for nothing until the next `write`.
      playlists_[planned.indices.front()].text.clear();
      break;
    case Planned::Shape::insert_front:
      if (now == planned.playlists_before + 1) {
        // The new playlist is first; appending and rotating keeps every kept text in place.
        playlists_.resize(playlists_.size() + 1);
        // In reverse order the blank comes first and moves to the end: A, B, blank becomes blank,
        // A, B.
        std::rotate(playlists_.rbegin(), playlists_.rbegin() + 1, playlists_.rend());
      }
      break;
    case Planned::Shape::erase:
      // From the back, so that the indices still to come stay right: with 1 and 3, erasing 1 first
      // would move the entry at 3 to 2.
      for (auto i = planned.indices.rbegin(); i != planned.indices.rend(); ++i) {
        playlists_.erase(playlists_.begin() + static_cast<std::ptrdiff_t>(*i));
      }
      break;
    case Planned::Shape::all:
      for (PlaylistText& kept : playlists_) kept.text.clear();
      break;
  }
  // Anything unforeseen: write every playlist again.
  if (playlists_.size() != now) playlists_known_ = false;
}

std::optional<std::vector<std::size_t>> ViewText::local_playlists(const Json& view) const {
  if (!playlists_known_ || !view.is_object()) return std::nullopt;
  const auto playlists = view.find("playlists");
  if (playlists == view.end() || !playlists->is_array() || playlists->size() != playlists_.size()) {
    return std::nullopt;
  }
  std::vector<std::size_t> local;
  std::size_t i = 0;
  for (const Json& playlist : *playlists) {
    const PlaylistText& kept = playlists_[i];
    // The flag is as old as the text, so a blanked playlist is looked at itself.
    if (kept.text.empty() ? holds_local_track(playlist) : kept.has_local) local.push_back(i);
    ++i;
  }
  return local;
}

std::string ViewText::write(const Json& view) {
  if (!view.is_object()) return to_json_text(view);
  std::string out;
  out.reserve(last_size_ + 4096);  // about the size of the last text: no regrowth on the way
  out += '{';
  bool first = true;
  for (const auto& [name, value] : view.items()) {
    if (!first) out += ',';
    first = false;
    // Written as a JSON string, so that quotes and control characters in a name are escaped.
    out += to_json_text(Json(name));
    out += ':';
    if (name == "playlists" && value.is_array()) {
      // Once known, `playlists_` must have one entry per element, as the loop indexes it by the
      // view's positions.
      if (!playlists_known_) {
        playlists_.assign(value.size(), PlaylistText{});
        playlists_known_ = true;
      }
      out += '[';
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ',';
        PlaylistText& kept = playlists_[i];
        if (kept.text.empty() || kept.has_local) {
          kept.text = to_json_text(value[i]);
          kept.has_local = holds_local_track(value[i]);
        }
        out += kept.text;
      }
      out += ']';
    } else if (always_written(name)) {
      out += to_json_text(value);
    } else {
      std::string& kept = members_[name];
      // Empty can only mean not yet written, as even an empty string writes two quotes. `settle`
      // never blanks these texts: a changed member shows only after `reset`.
      if (kept.empty()) kept = to_json_text(value);
      out += kept;
    }
  }
  out += '}';
  last_size_ = out.size();
  return out;
}

}  // namespace tambolin
