// Stand-ins until the audio side's own implementations arrive; removed then.
#include <string>

#include "core/aes_gcm.h"
#include "core/sha256.h"
#include "platform/private_files.h"
#include "workspace/library_services.h"

namespace tambolin {
namespace {

// Gives each account its own folder, named by the hash of its email, so the address does not show
// in the path. The email is hashed exactly as given: another spelling or case leads to another
// folder. The folders are created even when the caller only means to read.
std::optional<std::filesystem::path> stand_in_file(const AppHandle& app, const std::string& email) {
  auto data = app.folders ? app.folders->data_folder() : std::nullopt;
  if (!data) return std::nullopt;
  const auto folder = *data / "offline" / sha256_hex(email);
  if (!create_private_folders(*data / "offline") || !create_private_folders(folder)) {
    return std::nullopt;
  }
  return folder / "home.enc";
}

void mark_imported(Json& tracks) {
  if (!tracks.is_array()) return;
  for (Json& track : tracks) {
    if (!track.is_object()) continue;
    const auto source = track.find("source");
    // Tracks from any other source, or with none, keep the values they came with.
    if (source == track.end() || *source != "windows_local") continue;
    track["local_available"] = false;
    track["can_add_to_playlist"] = false;
  }
}

}  // namespace

Status save_offline_home(const AppHandle& app, const SignedInSession& session, const Json& home) {
  auto file = stand_in_file(app, session.email);
  if (!file) return fail("No pudimos preparar la biblioteca offline.");
  // Sealed with the session's key, so open_offline_home can read the file only when given that
  // same key.
  auto sealed = seal(session.key, as_bytes(to_json_text(home)));
  if (!sealed || !write_private_file(*file, *sealed, false)) return fail("offline copy not written");
  return ok();
}

Result<Json> open_offline_home(const AppHandle& app, const std::string& email, const Key& key) {
  auto file = stand_in_file(app, email);
  if (!file) return fail("No pudimos preparar la biblioteca offline.");
  auto sealed = read_whole_file(*file);
  if (!sealed) return fail("Esta cuenta no tiene una biblioteca offline descargada.");
  auto plain = open_sealed(key, *sealed);
  // A wrong key and altered data fail alike when a sealed file is opened, so one text covers both.
  if (!plain) return fail("Contraseña incorrecta o biblioteca offline dañada.");
  auto value = parse_json(to_string(*plain));
  if (!value || !value->is_object()) return fail("El repertorio offline está dañado.");
  return std::move(*value);
}

void apply_local_availability(const AppHandle&, const SignedInSession&, Json& view) {
  if (!view.is_object()) return;
  // A track in a playlist is a separate JSON value from its entry in `imported_tracks`, so both
  // places have to be marked.
  if (auto it = view.find("imported_tracks"); it != view.end()) mark_imported(*it);
  if (auto it = view.find("playlists"); it != view.end() && it->is_array()) {
    for (Json& playlist : *it) {
      if (!playlist.is_object()) continue;
      if (auto tracks = playlist.find("tracks"); tracks != playlist.end()) mark_imported(*tracks);
    }
  }
}

}  // namespace tambolin
