/*
 * Runs the recording of plays and the removal of imported tracks against a real store. SetUp
 * leaves one track that is complete in the library, in a playlist, as a row and on disk, and a
 * second one that is listed in the library alone. A play needs a live row, while a removal needs
 * the track in the library and the import lock free. Removal marks the row deleted, which is why
 * later plays of that track are refused.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "library/import_lock.h"
#include "library/local_availability.h"
#include "mp3_import/local_plays.h"
#include "mp3_import/local_track_removal.h"
#include "import_fixture.h"

namespace tambolin::testing {
namespace {

const std::string kLive = "LOCAL-W-" + sha256_hex("vivo");
const std::string kOther = "LOCAL-W-" + sha256_hex("otro");

std::string upper_hex(std::string id) {
  // Starts after the 8-character prefix, so the result differs from a valid id in the case of its
  // digits alone.
  for (std::size_t i = 8; i < id.size(); ++i) {
    if (id[i] >= 'a' && id[i] <= 'f') id[i] = static_cast<char>(id[i] - 'a' + 'A');
  }
  return id;
}

Json imported_track(const std::string& id) {
  return Json{{"id", id},
              {"title", "Tema"},
              {"artist", "Banda"},
              {"original_filename", "tema.mp3"},
              {"source", "windows_local"}};
}

class LocalPlaysAndRemoval : public ImportFixture {
 protected:
  // A live import of kLive with its copy on disk, in the library and in a playlist.
  void SetUp() override {
    sign_in(account);
    Json home = Json::object();
    home["playlists"] = Json::array({Json{{"id", "PL-1"},
                                          {"name", "Show"},
                                          {"type", "custom"},
                                          {"tracks", Json::array({imported_track(kLive)})},
                                          {"pads", {"", "", "", "", "", ""}}}});
    home["library_tracks"] = Json::array();
    // kOther is listed here but gets no row, no copy and no playlist entry. Tests use it as the
    // track that must survive a removal and as one whose plays are refused.
    home["imported_tracks"] = Json::array({imported_track(kLive), imported_track(kOther)});
    auto store = open_store();
    ASSERT_TRUE(save_snapshot(store, home));
    ASSERT_TRUE(register_local_file(store, imported_track(kLive)));
    const auto copy = local_track_path(app, account.email, kLive);
    ASSERT_TRUE(copy);
    ASSERT_TRUE(write_private_file(*copy, as_bytes("ID3"), false));
  }

  std::vector<Json> stored_plays() {
    // Opens the store again for each read, so the test sees what was really stored.
    auto store = open_store();
    return next_play_events(store).value();
  }
};

TEST_F(LocalPlaysAndRemoval, APlayIsStoredWithTheTrackTexts) {
  // These nanoseconds are 1,700,000,123.999999 ms, so rounding to the nearest millisecond would
  // give ...124 where the test expects ...123.
  const auto at = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1'700'000'123'999'999));
  ASSERT_TRUE(record_local_play(app, session, kLive, at));
  // Without a time argument the moment isn't known to the test, so only the first play has its
  // time checked.
  ASSERT_TRUE(record_local_play(app, session, kLive));

  const auto plays = stored_plays();
  ASSERT_EQ(plays.size(), 2u);
  EXPECT_NE(plays[0]["event_id"], plays[1]["event_id"]);
  for (const Json& play : plays) {
    // The shape of a version 4 UUID: a 4 opens the third group, and one of 8, 9, a or b opens the
    // fourth.
    EXPECT_TRUE(std::regex_match(play["event_id"].get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    // The five members compared here plus occurred_at_ms. The count catches any extra member that
    // slips into the event.
    EXPECT_EQ(play.size(), 6u);
    EXPECT_EQ(play["item_id"], kLive);
    EXPECT_EQ(play["title"], "Tema");
    EXPECT_EQ(play["artist"], "Banda");
    EXPECT_EQ(play["original_filename"], "tema.mp3");
  }
  // Searches both events because the test does not rely on the order in which they are returned.
  bool found_fixed_time = false;
  for (const Json& play : plays) found_fixed_time |= play["occurred_at_ms"] == 1'700'000'123u;
  EXPECT_TRUE(found_fixed_time);
}

TEST_F(LocalPlaysAndRemoval, MissingTrackMembersBecomeNull) {
  Json bare{{"id", kOther}, {"title", "Solo título"}};
  {
    auto store = open_store();
    ASSERT_TRUE(register_local_file(store, bare));
  }
  ASSERT_TRUE(record_local_play(app, session, kOther));
  const auto plays = stored_plays();
  ASSERT_EQ(plays.size(), 1u);
  EXPECT_EQ(plays[0]["title"], "Solo título");
  EXPECT_TRUE(plays[0]["artist"].is_null());
  EXPECT_TRUE(plays[0]["original_filename"].is_null());
}

TEST(UnixMilliseconds, RoundsDownAndStopsAtTheEpoch) {
  using namespace std::chrono;
  // 1.999999 ms gives 1. Times before 1970 give 0 instead of wrapping to a huge unsigned number,
  // even when they are just one nanosecond early.
  EXPECT_EQ(unix_milliseconds(system_clock::time_point(nanoseconds(1'999'999))), 1u);
  EXPECT_EQ(unix_milliseconds(system_clock::time_point(seconds(-5))), 0u);
  EXPECT_EQ(unix_milliseconds(system_clock::time_point(nanoseconds(-1))), 0u);
}

TEST_F(LocalPlaysAndRemoval, PlaysOfUnknownOrMalformedIdsAreRefused) {
  // The first three ids fail on form: upper-case digits, 71 characters instead of 72, and no
  // prefix at all. The last is well formed and gets past that check, so it draws the other
  // message.
  const struct {
    std::string id;
    const char* text;
  } cases[] = {
      {upper_hex(kLive), "Pista local inválida."},
      {kLive.substr(0, 71), "Pista local inválida."},
      {"T1", "Pista local inválida."},
      {kOther, "Archivo local no registrado."},  // in the library, but no row
  };
  for (const auto& refused : cases) {
    const auto result = record_local_play(app, session, refused.id);
    ASSERT_FALSE(result) << refused.id;
    EXPECT_EQ(result.error(), refused.text);
  }
  EXPECT_TRUE(stored_plays().empty());

  // A session with nobody signed in is refused even though the id is valid and registered.
  Session nobody;
  EXPECT_EQ(record_local_play(app, nobody, kLive).error(), "Inicia sesión nuevamente.");
}

TEST_F(LocalPlaysAndRemoval, RemovalQueuesMarksAndKeepsTheCopy) {
  const auto result = delete_local_track(app, session, kLive);

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["ok"], true);
  const Json& home = (*result)["home"];
  ASSERT_EQ(home["imported_tracks"].size(), 1u);
  EXPECT_EQ(home["imported_tracks"][0]["id"], kOther);
  // The playlist itself stays, with an empty list: the removal reaches into playlists as well as
  // the imported tracks.
  EXPECT_EQ(home["playlists"][0]["tracks"], Json::array());

  // A single queued operation carries the removal, with just the item id, although the track was
  // also in a playlist.
  const auto operations = queued();
  ASSERT_EQ(operations.size(), 1u);
  EXPECT_EQ(operations[0].kind, "delete_import");
  EXPECT_EQ(operations[0].playlist_id, "");
  EXPECT_EQ(operations[0].payload, (Json{{"item_id", kLive}}));
  // The row is marked rather than erased, and the copy stays on disk beside it.
  const auto rows = local_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].deleted);
  EXPECT_TRUE(std::filesystem::exists(*local_track_path(app, account.email, kLive)));

  // Removed: its plays are no longer counted, and a second removal is refused.
  EXPECT_EQ(record_local_play(app, session, kLive).error(), "Archivo local no registrado.");
  EXPECT_EQ(delete_local_track(app, session, kLive).error(),
            "La pista ya no está en tu biblioteca.");
  // The refused second removal must not queue the operation again.
  EXPECT_EQ(queued().size(), 1u);
}

TEST_F(LocalPlaysAndRemoval, RemovalRefusals) {
  EXPECT_EQ(delete_local_track(app, session, upper_hex(kLive)).error(), "Pista inválida.");
  // Well formed but in no list of this library, so it gets past the form check and fails on the
  // lookup.
  EXPECT_EQ(delete_local_track(app, session, "LOCAL-W-" + sha256_hex("ajeno")).error(),
            "La pista ya no está en tu biblioteca.");
  {
    // Holding the lock here stands for a running import. The removal must answer at once instead
    // of waiting, or this single-threaded test would hang.
    auto importing = import_lock().try_acquire();
    ASSERT_TRUE(importing);
    EXPECT_EQ(delete_local_track(app, session, kLive).error(),
              "Espera a que termine la importación.");
  }
  // None of the three refusals may leave a trace, neither a queued operation nor a mark on the row
  // SetUp stored.
  EXPECT_TRUE(queued().empty());
  EXPECT_FALSE(local_rows()[0].deleted);
  // The lock was released by the refusals above.
  EXPECT_TRUE(delete_local_track(app, session, kLive));
}

}  // namespace
}  // namespace tambolin::testing
