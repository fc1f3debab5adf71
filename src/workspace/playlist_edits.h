#pragma once
// The page's edits of the user's own playlists: each is checked, queued as one or two operations
// and shown at once; the sync engine sends them later.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/session.h"
#include "core/json.h"
#include "core/result.h"
#include "core/settings.h"
#include "library/local_id.h"
#include "platform/app_handle.h"

namespace tambolin {

inline constexpr const char* kInvalidPlaylistName = "Ingresa un nombre de 2 a 100 caracteres.";
inline constexpr const char* kInvalidSelection = "Selección inválida.";
inline constexpr const char* kInvalidAction = "Acción inválida.";
inline constexpr const char* kPlaylistNotEditable = "Esta playlist no se puede editar.";
inline constexpr const char* kTrackNotAddable =
    "Esta pista no se puede agregar a una playlist o no está disponible en esta PC.";
inline constexpr const char* kPlaylistFull = "Una playlist admite hasta 100 pistas.";
inline constexpr const char* kRefreshBeforeReorder = "Actualiza la playlist antes de ordenar.";

inline constexpr std::size_t kMaxPlaylistTracks = 100;

// The name with Unicode white space trimmed at both ends, when it is 2 to 100 UTF-8 bytes long.
std::optional<std::string> accepted_playlist_name(std::string_view name);

// A copy of the addable track of each requested id, in request order; fails with
// kTrackNotAddable at the first id without one.
Result<Json> select_addable_tracks(const Settings& settings, const Json& view,
                                   const std::vector<std::string>& ids);

// The first playlist of that id whose type is "custom"; nullptr when there is none.
const Json* find_custom_playlist(const Json& playlists, std::string_view id);

// What the three commands answer: the view after the edit and, from create_playlist, the new
// playlist's id.
struct EditAnswer {
  std::shared_ptr<const Json> home;
  std::optional<std::string> playlist_id;

  // {"ok":true,"home":...} with "playlist_id" last when there is one.
  Json to_json() const;
};

Result<EditAnswer> create_playlist_edit(const AppHandle& app, Session& session, std::string_view name,
                                        const std::vector<std::string>& item_ids);
Result<EditAnswer> update_playlist_edit(const AppHandle& app, Session& session,
                                        const std::string& playlist_id, std::string_view action,
                                        const std::vector<std::string>& item_ids);
Result<EditAnswer> manage_playlist_edit(const AppHandle& app, Session& session,
                                        const std::string& playlist_id, std::string_view action,
                                        std::string_view name);

// {"ok":true,"home":...,"playlist_id":...} with the new playlist's id.
Result<Json> create_playlist(const AppHandle& app, Session& session, std::string_view name,
                             const std::vector<std::string>& item_ids);

// action "add", "remove" or "reorder"; answers {"ok":true,"home":...}.
Result<Json> update_playlist(const AppHandle& app, Session& session, const std::string& playlist_id,
                             std::string_view action, const std::vector<std::string>& item_ids);

// action "rename" or "delete"; answers {"ok":true,"home":...}.
Result<Json> manage_playlist(const AppHandle& app, Session& session, const std::string& playlist_id,
                             std::string_view action, std::string_view name);

}  // namespace tambolin
