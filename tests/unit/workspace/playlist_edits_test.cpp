/*
 * Tests the calls behind the playlist editor: create_playlist, update_playlist and
 * manage_playlist. Each checks its input, looks the playlist and tracks up in the current view,
 * queues one or more operations and answers with the new view. That view already contains earlier
 * queued edits, so a playlist can be edited as soon as it is created. Service tracks and imported
 * ones go into separate operations, because their payloads differ. A refused call must queue
 * nothing, which the tests check by counting the outbox.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "library/local_availability.h"
#include "workspace/playlist_edits.h"
#include "workspace/store_texts.h"
#include "workspace_fixture.h"

namespace tambolin::testing {
namespace {

const std::string kLocal = "LOCAL-W-" + std::string(64, 'b');

// The address set here is a marker: a service track must be queued with the stream address in its
// place.
Json addable(const std::string& id, bool can_add = true) {
  Json t = track(id);
  t["can_add_to_playlist"] = can_add;
  t["audio_url"] = "https://cdn.example/" + id;
  return t;
}

// Tracks are taken as plain JSON, so a test can also pass null and get a playlist whose track list
// is no list.
Json custom(const std::string& id, Json tracks) {
  return Json{{"id", id}, {"name", "Lista"}, {"type", "custom"}, {"tracks", std::move(tracks)},
              {"pads", {"", "", "", "", "", ""}}};
}

class PlaylistEdits : public WorkspaceFixture {
 protected:
  // The home holds one trap for each rule: two playlists with the same id, one playlist just under
  // the limit, one with null for tracks, and tracks whose permission to be added differs between
  // the two libraries.
  void SetUp() override {
    app.settings.api_base = "https://api.test/api";
    sign_in(account);
    Json imported = addable(kLocal);
    imported["source"] = "windows_local";
    imported["audio_url"] = "http://127.0.0.1:1/local/" + kLocal;
    Json ninety_eight = Json::array();
    // N0 to N97 are 98 tracks, which leaves room for exactly two more.
    for (int i = 0; i < 98; ++i) ninety_eight.push_back(track("N" + std::to_string(i)));
    // Shares its id with the custom PL-X and stands before it, so a search that stops at the first
    // matching id finds the wrong one.
    Json foreign = custom("PL-X", Json::array());
    foreign["type"] = "tambolin";
    Json home = Json::object();
    home["playlists"] = Json::array({custom("PL-1", {track("T1"), track("T2")}), foreign,
                                     custom("PL-X", {track("T1")}), custom("PL-98", ninety_eight),
                                     custom("PL-N", nullptr)});
    // T4 may not be added at all. TX is refused here but allowed among the imported tracks below,
    // and N0 is also in PL-98 already.
    home["library_tracks"] = Json::array({addable("T1"), addable("T2"), addable("T3"), addable("N0"),
                                          addable("T4", false), addable("TX", false)});
    home["imported_tracks"] = Json::array({imported, addable("TX")});
    auto store = open_store();
    ASSERT_TRUE(save_snapshot(store, home));
    // The imported track's copy is on this PC, so the view lets it into playlists.
    const auto copy = local_track_path(app, account.email, kLocal);
    ASSERT_TRUE(copy);
    // The stream is a temporary: it closes at the end of this statement, so the file is complete
    // before a test looks for it.
    std::ofstream(*copy) << "ID3";
  }

  // Reads the outbox afresh on each call, oldest operation first, so back() is the latest edit.
  std::vector<Operation> queued() {
    auto store = open_store();
    const auto entries = read_outbox(store).value();
    std::vector<Operation> operations;
    for (const auto& entry : entries) operations.push_back(entry.operation);
    return operations;
  }
};

TEST_F(PlaylistEdits, NamesAreTrimmedAndMeasuredInBytes) {
  // In UTF-8 this letter takes two bytes, so 50 of them reach the limit of 100 and 60 pass it with
  // 120.
  std::string e60, e50;
  for (int i = 0; i < 60; ++i) e60 += "é";
  for (int i = 0; i < 50; ++i) e50 += "é";
  struct Case {
    std::string name;
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {"  a", std::nullopt},
      {" ab\t", "ab"},
      {"\xE3\x80\x80" "a b\xC2\xA0", "a b"},  // ideographic and no-break spaces
      {e60, std::nullopt},                      // 60 letters, 120 bytes
      {e50, e50},                               // 100 bytes
      {std::string(101, 'n'), std::nullopt},
  };
  for (const Case& c : cases) {
    // An accepted name queues two operations, the create at this position and the rename right
    // after it. A refused one queues none.
    const std::size_t before = queued().size();
    auto created = create_playlist(app, session, c.name, {});
    auto renamed = manage_playlist(app, session, "PL-1", "rename", c.name);
    if (!c.stored) {
      EXPECT_EQ(created.error(), "Ingresa un nombre de 2 a 100 caracteres.") << c.name;
      EXPECT_EQ(renamed.error(), "Ingresa un nombre de 2 a 100 caracteres.") << c.name;
      EXPECT_EQ(queued().size(), before);
      continue;
    }
    ASSERT_TRUE(created) << created.error();
    ASSERT_TRUE(renamed) << renamed.error();
    const auto operations = queued();
    EXPECT_EQ(operations[before].payload["name"], *c.stored);
    EXPECT_EQ(operations[before + 1].payload, (Json{{"name", *c.stored}}));
  }
  // "delete" takes any name, and none at all.
  ASSERT_TRUE(manage_playlist(app, session, "PL-1", "delete", " x "));
  // Still trimmed, but the minimum of two bytes does not apply when deleting.
  EXPECT_EQ(queued().back().payload, (Json{{"name", "x"}}));
  // PL-1 is gone from the view after the delete above, so another playlist is needed here.
  ASSERT_TRUE(manage_playlist(app, session, "PL-98", "delete", ""));
  EXPECT_EQ(queued().back().payload, (Json{{"name", ""}}));
}

TEST_F(PlaylistEdits, IdsAndActionsAreChecked) {
  // Too short, too long, a space, a letter outside ASCII, a dot, and empty. The length runs from 2
  // to 160 bytes.
  const std::vector<std::string> bad_ids = {"a", std::string(161, 'a'), "T 1", "Tñ", "T.1", ""};
  for (const std::string& id : bad_ids) {
    // One bad id refuses the whole selection, although T1 beside it is fine.
    EXPECT_EQ(create_playlist(app, session, "Lista", {"T1", id}).error(), "Selección inválida.") << id;
    EXPECT_EQ(update_playlist(app, session, "PL-1", "add", {id}).error(), "Selección inválida.") << id;
    EXPECT_EQ(update_playlist(app, session, id, "remove", {}).error(), "Selección inválida.") << id;
    EXPECT_EQ(manage_playlist(app, session, id, "rename", "Otra").error(), "Acción inválida.") << id;
  }
  EXPECT_EQ(update_playlist(app, session, "PL-1", "Add", {"T3"}).error(), "Selección inválida.");
  EXPECT_EQ(manage_playlist(app, session, "PL-1", "Rename", "Otra").error(), "Acción inválida.");
  // A valid action of update_playlist, but not one that manage_playlist knows.
  EXPECT_EQ(manage_playlist(app, session, "PL-1", "add", "Otra").error(), "Acción inválida.");

  // The limit counts the ids as given, repeats included: 100 copies of one id pass and 101 do not.
  const std::vector<std::string> hundred(100, "T3");
  std::vector<std::string> hundred_one(101, "T3");
  EXPECT_EQ(create_playlist(app, session, "Lista", hundred_one).error(), "Selección inválida.");
  EXPECT_EQ(update_playlist(app, session, "PL-1", "remove", hundred_one).error(), "Selección inválida.");
  EXPECT_TRUE(update_playlist(app, session, "PL-1", "remove", hundred));
  // 160 bytes pass the check; the track simply is not in the library.
  EXPECT_EQ(create_playlist(app, session, "Lista", {std::string(160, 'a')}).error(), kTrackNotAddable);
  // Only the removal with 100 ids got through; none of the refusals left an operation behind.
  EXPECT_EQ(queued().size(), 1u);
}

TEST_F(PlaylistEdits, CreateQueuesTheServiceTracksThenTheImportedOnes) {
  auto empty = create_playlist(app, session, "Vacía", {});
  ASSERT_TRUE(empty) << empty.error();
  const std::string id = (*empty)["playlist_id"];
  // The prefix has 5 characters and the rest 36, which makes 41.
  EXPECT_EQ(id.size(), 41u);
  EXPECT_TRUE(id.starts_with("PL-W-"));
  EXPECT_EQ((*empty)["ok"], true);
  EXPECT_EQ((*empty)["home"]["playlists"][0]["id"], id);
  EXPECT_EQ(queued()[0].payload, Json::parse(R"({"name":"Vacía","tracks":[],"item_ids":[]})"));

  // The imported track is given first, yet the service track is queued first: the create must come
  // before the add_local that refers to its playlist.
  auto mixed = create_playlist(app, session, "Mezcla", {kLocal, "T3"});
  ASSERT_TRUE(mixed) << mixed.error();
  const auto operations = queued();
  ASSERT_EQ(operations.size(), 3u);
  EXPECT_EQ(operations[1].kind, "create");
  EXPECT_EQ(operations[1].playlist_id, (*mixed)["playlist_id"]);
  // What is queued for a service track is a changed copy: the address becomes the service's stream
  // for that id, and the copy is marked as needing authorization. The imported track below keeps
  // its local address and gets no mark.
  Json service_copy = addable("T3");
  service_copy["audio_url"] = "https://api.test/api/stream-pro-track.php?item_id=T3";
  service_copy["stream_requires_auth"] = true;
  EXPECT_EQ(operations[1].payload, (Json{{"name", "Mezcla"}, {"tracks", {service_copy}}, {"item_ids", {"T3"}}}));
  EXPECT_EQ(operations[2].kind, "add_local");
  EXPECT_EQ(operations[2].playlist_id, (*mixed)["playlist_id"]);
  EXPECT_EQ(operations[2].payload["item_ids"], Json::array({kLocal}));
  EXPECT_EQ(operations[2].payload["tracks"][0]["audio_url"], "http://127.0.0.1:1/local/" + kLocal);
  EXPECT_FALSE(operations[2].payload["tracks"][0].contains("stream_requires_auth"));
  EXPECT_EQ((*mixed)["home"]["playlists"][0]["tracks"].size(), 2u);
  EXPECT_EQ(current_session(session)->home, (*mixed)["home"]);
}

TEST_F(PlaylistEdits, AddChecksTracksAndTheLimit) {
  EXPECT_EQ(update_playlist(app, session, "PL-1", "add", {"T4"}).error(), kTrackNotAddable);
  // Not addable in the library, addable among the imported tracks.
  auto from_imported = update_playlist(app, session, "PL-1", "add", {"TX"});
  ASSERT_TRUE(from_imported) << from_imported.error();
  EXPECT_EQ(queued().back().payload["tracks"][0]["audio_url"],
            "https://api.test/api/stream-pro-track.php?item_id=TX");

  auto mixed = update_playlist(app, session, "PL-1", "add", {kLocal, "T3", "T1"});
  ASSERT_TRUE(mixed) << mixed.error();
  auto operations = queued();
  ASSERT_EQ(operations.size(), 3u);
  EXPECT_EQ(operations[1].kind, "add");
  // T1 is already in PL-1 and is sent all the same. Within each group the ids keep the order in
  // which they were given.
  EXPECT_EQ(operations[1].payload["item_ids"], Json::array({"T3", "T1"}));
  EXPECT_EQ(operations[1].payload["tracks"].size(), 2u);
  EXPECT_EQ(operations[2].kind, "add_local");
  EXPECT_EQ(operations[2].payload["item_ids"], Json::array({kLocal}));

  // 98 tracks: two new ones and one already there fit; three new ones do not.
  EXPECT_TRUE(update_playlist(app, session, "PL-98", "add", {"T1", "T2", "N0"}));
  // The accepted add brought the list to 100: 98 and T1 and T2, with N0 already there. This one
  // would make it 101.
  EXPECT_EQ(update_playlist(app, session, "PL-98", "add", {"T1", "T2", "T3"}).error(),
            "Una playlist admite hasta 100 pistas.");
  EXPECT_EQ(update_playlist(app, session, "PL-N", "add", {"T1"}).error(), "Playlist inválida.");
  EXPECT_EQ(queued().size(), 4u);

  // Nothing to add answers the current view and queues nothing.
  auto nothing = update_playlist(app, session, "PL-1", "add", {});
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_EQ(queued().size(), 4u);
  EXPECT_EQ((*nothing)["home"]["sync"]["pending"], 4);
}

TEST_F(PlaylistEdits, ReorderNeedsEachTrackOnce) {
  // PL-1 holds T1 and T2. The first and last lists have the right length, so counting alone would
  // let them through: one repeats a track, the other names one that is not there.
  for (const auto& ids : std::vector<std::vector<std::string>>{{"T1", "T1"}, {"T2"}, {"T2", "T1", "T3"}, {"T2", "T3"}}) {
    EXPECT_EQ(update_playlist(app, session, "PL-1", "reorder", ids).error(), "Actualiza la playlist antes de ordenar.");
  }
  EXPECT_EQ(update_playlist(app, session, "PL-N", "reorder", {}).error(), "Playlist inválida.");
  auto reordered = update_playlist(app, session, "PL-1", "reorder", {"T2", "T1"});
  ASSERT_TRUE(reordered) << reordered.error();
  // A reorder sends only the ids; the tracks stay empty because the playlist has them already.
  EXPECT_EQ(queued().back().payload, Json::parse(R"({"tracks":[],"item_ids":["T2","T1"]})"));
  EXPECT_EQ((*reordered)["home"]["playlists"][0]["tracks"][0]["id"], "T2");
  ASSERT_TRUE(create_playlist(app, session, "Vacía", {}));
  const std::string empty_id = queued().back().playlist_id;
  // No ids are a complete order for a playlist without tracks, and the playlist is found although
  // it is only queued.
  EXPECT_TRUE(update_playlist(app, session, empty_id, "reorder", {}));
}

TEST_F(PlaylistEdits, OnlyCustomPlaylistsAreEdited) {
  // Removing ids that are not there is accepted; the playlist's tracks need not be a list.
  EXPECT_TRUE(update_playlist(app, session, "PL-N", "remove", {"T9"}));
  EXPECT_EQ(update_playlist(app, session, "PL-NONE", "remove", {"T1"}).error(), "Esta playlist no se puede editar.");
  EXPECT_EQ(manage_playlist(app, session, "PL-NONE", "delete", "").error(), "Esta playlist no se puede editar.");
  // The first PL-X is not custom; the custom one further on is edited.
  auto renamed = manage_playlist(app, session, "PL-X", "rename", "Propia");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(queued().back().playlist_id, "PL-X");
  // Only the custom PL-X holds T1; against the first one, which is empty, this order would be
  // refused.
  EXPECT_TRUE(update_playlist(app, session, "PL-X", "reorder", {"T1"}));
}

TEST_F(PlaylistEdits, FailuresBeforeQueuing) {
  {
    // The block ends the lock before create_playlist needs it to read the session.
    auto held = lock_session(session);
    ASSERT_TRUE(held);
    held->signed_in().reset();
  }
  EXPECT_EQ(create_playlist(app, session, "Lista", {}).error(), "Inicia sesión nuevamente.");
  SignedInSession other = account;
  // SetUp stored a snapshot for the first account only, so this one is signed in but has no
  // library to edit.
  other.email = "otra@example.com";
  sign_in(other);
  EXPECT_EQ(update_playlist(app, session, "PL-1", "remove", {"T1"}).error(), "Abre primero tu biblioteca.");
  EXPECT_TRUE(queued().empty());
}

}  // namespace
}  // namespace tambolin::testing
