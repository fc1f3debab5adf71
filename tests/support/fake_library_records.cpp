#include "support/fake_library_records.h"

namespace tambolin::testing {
namespace {

// A 1x1 transparent GIF.
constexpr const char* kSampleCover =
    "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";

Json service_track(const char* id, const char* title, const char* artist, const char* genre,
                   int seconds) {
  Json t = Json::object();
  t["id"] = id;
  t["title"] = title;
  t["artist"] = artist;
  t["genre"] = genre;
  t["duration_seconds"] = seconds;
  // A cover the window can show without reaching outside the machine.
  t["cover_url"] = std::string(kSampleCover);
  t["lyrics"] = "";
  t["audio_url"] = std::string("http://127.0.0.1/api/stream-pro-track.php?item_id=") + id;
  t["stream_requires_auth"] = true;
  t["source"] = "tambolin";
  t["can_add_to_playlist"] = true;
  t["bpm"] = 96;
  t["key_signature"] = "Am";
  return t;
}

}  // namespace

Json sample_home_record(const std::string& email, const std::string& display_name) {
  const Json amor = service_track("TB-1001", "Amor de mis amores", "Los Andinos", "Cumbia", 214);
  const Json noche = service_track("TB-1002", "Noche de luna", "Grupo Sol", "Salsa", 245);
  const Json rio = service_track("TB-1003", "Río Rímac", "Eva Ayllón", "Criollo", 198);

  Json imported = Json::object();
  imported["id"] = "LOCAL-W-" + std::string(64, 'a');
  imported["title"] = "Ensayo grabado";
  imported["artist"] = "Ana";
  imported["duration_seconds"] = 125;
  imported["source"] = "windows_local";
  imported["original_filename"] = "ensayo.mp3";
  imported["local_available"] = true;
  imported["can_add_to_playlist"] = true;

  Json show = Json::object();
  show["id"] = "PL-1";
  show["name"] = "Show del sábado";
  show["type"] = "custom";
  show["tracks"] = Json::array({amor, noche});
  show["pads"] = Json::array({"PAD-INTRO-1", "", "PAD-FX-2", "", "", ""});
  Json featured = Json::object();
  featured["id"] = "PL-TB-7";
  featured["name"] = "Clásicos criollos";
  featured["type"] = "tambolin";
  featured["tracks"] = Json::array({rio});
  featured["pads"] = Json::array({"", "", "", "", "", ""});

  Json home = Json::object();
  home["ok"] = true;
  home["display_name"] = display_name;
  home["email"] = email;
  home["playlists"] = Json::array({show, featured});
  home["library_tracks"] = Json::array({amor, noche, rio});
  home["imported_tracks"] = Json::array({imported});
  home["pad_catalog"] = Json::parse(R"([
    {"id":"PAD-INTRO-1","title":"Entrada suave","type":"intro"},
    {"id":"PAD-MID-1","title":"Puente","type":"intermedio"},
    {"id":"PAD-FX-2","title":"Aplausos","type":"fx"}])");
  // Members the program does not read.
  home["balance_cents"] = 2590;
  home["plan"] = Json::parse(R"({"name":"Pro","renews_at":"2027-01-15","features":["offline","pads"]})");
  home["announcement"] = nullptr;
  home["limits"] = Json::parse(R"({"max_playlist_tracks":100,"ratio":1.5})");
  return home;
}

}  // namespace tambolin::testing
