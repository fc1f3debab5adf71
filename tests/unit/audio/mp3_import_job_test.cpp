#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "library/import_lock.h"
#include "mp3_import/mp3_import_job.h"
#include "import_fixture.h"

namespace tambolin::testing {
namespace {

class ImportLocalTracks : public ImportFixture {
 protected:
  // Fills a place in the library list and nothing more: no copy, row or queued operation exists
  // for it. Hashing the number gives each one its own valid id.
  Json imported_placeholder(int n) {
    return Json{{"id", "LOCAL-W-" + sha256_hex("previo-" + std::to_string(n))},
                {"title", "Previo"},
                {"source", "windows_local"}};
  }
};

TEST_F(ImportLocalTracks, OneFileIsCopiedRegisteredAndQueued) {
  open_library();
  const auto picked = pick("tagged.mp3", "tema.mp3");
  const std::string id = local_id_of(picked);
  chooser->answer({picked});

  const auto result = import_local_tracks(app, session);

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["ok"], true);
  EXPECT_EQ((*result)["imported_count"], 1);
  EXPECT_EQ((*result)["errors"], Json::array());
  const Json& listed = (*result)["home"]["imported_tracks"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(listed[0]["title"], "Canción de prueba");
  // The returned home has already been through the availability pass, so the new track shows as
  // playable without another call.
  EXPECT_EQ(listed[0]["local_available"], true);

  // One request means the dialog opened once for the whole job, and it must allow several files.
  const auto requests = chooser->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].title, "Importar pistas desde la PC");
  EXPECT_EQ(requests[0].filter_name, "Audio MP3");
  EXPECT_EQ(requests[0].extensions, std::vector<std::string>{"mp3"});
  EXPECT_TRUE(requests[0].several);

  // The operation carries the track record itself, not just its id as a removal does.
  const auto operations = queued();
  ASSERT_EQ(operations.size(), 1u);
  EXPECT_EQ(operations[0].kind, "import");
  EXPECT_EQ(operations[0].playlist_id, "");
  ASSERT_EQ(operations[0].payload["tracks"].size(), 1u);
  EXPECT_EQ(operations[0].payload["tracks"][0]["id"], id);
  const auto rows = local_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, id);
  EXPECT_FALSE(rows[0].deleted);
  EXPECT_EQ(imported_files(), std::vector<std::string>{id + ".mp3"});
}

TEST_F(ImportLocalTracks, WhatAKilledImportLeftGoesAtTheNextImport) {
  const auto write_file = [](const std::filesystem::path& file, const std::string& content) {
    std::ofstream(file, std::ios::binary) << content;
  };
  open_library();
  std::filesystem::create_directories(imports());
  write_file(imports() / "1b4e28ba-2fa1-41d2-883f-0016d3cca427.part", "half a copy");
  write_file(imports() / "notes.txt", "not ours to remove");
  write_file(imports() / "tema.mp3", "not named as a copy");
  // Copies: one no row lists (renamed in before its row was stored), one whose row is marked
  // deleted (it waits for the purge), and one under an id with an upper-case digit.
  const std::string orphan = "LOCAL-W-" + sha256_hex("orphan");
  const std::string removed = "LOCAL-W-" + sha256_hex("removed");
  std::string upper = "LOCAL-W-" + sha256_hex("upper");
  // Whatever digit the hash ended in, this upper-case one makes the id invalid, so the clean-up
  // must not take the file for a copy of its own.
  upper.back() = 'F';
  for (const auto& id : {orphan, removed, upper}) write_file(imports() / (id + ".mp3"), "copy");
  {
    auto store = open_store();
    // The row has to exist before it can be marked. A marked row still lists the id, which is what
    // saves its copy from the clean-up.
    ASSERT_TRUE(register_local_file(store, Json{{"id", removed}, {"title", "Quitada"}}));
    ASSERT_TRUE(mark_local_file_deleted(store, removed));
  }
  const auto picked = pick("tagged.mp3", "tema.mp3");
  chooser->answer({picked});

  ASSERT_TRUE(import_local_tracks(app, session));
  // The .part file and the orphan are absent from this list, as they are the two things the
  // clean-up may remove.
  std::vector<std::string> kept{local_id_of(picked) + ".mp3", removed + ".mp3", upper + ".mp3", "notes.txt",
                                "tema.mp3"};
  // Sorted so that the comparison does not depend on the order written above.
  std::ranges::sort(kept);
  EXPECT_EQ(imported_files(), kept);

  // A closed dialog imports nothing and leaves the folder alone.
  write_file(imports() / "2b4e28ba-2fa1-41d2-883f-0016d3cca427.part", "another half");
  write_file(imports() / (orphan + ".mp3"), "copy");
  chooser->answer({});
  ASSERT_TRUE(import_local_tracks(app, session));
  // The two extra entries are the .part file and the orphan written just before, so the clean-up
  // belongs to an import that has files to process.
  EXPECT_EQ(imported_files().size(), kept.size() + 2);

  // Rows that cannot be read: every copy stays.
  {
    auto store = open_store();
    // One zero byte is not valid Json, so the list of rows cannot be read. Without it an orphan
    // can't be told from a registered copy, and deleting on a guess could lose a user's track.
    ASSERT_TRUE(store.connection().execute_batch("UPDATE local_files SET data=x'00' WHERE id='" + removed + "'"));
  }
  chooser->answer({pick("untagged.mp3", "otro.mp3")});
  ASSERT_TRUE(import_local_tracks(app, session));
  EXPECT_TRUE(std::filesystem::exists(imports() / (orphan + ".mp3")));
  // A .part file needs no row to be recognised, so it goes even when the rows are unreadable.
  EXPECT_FALSE(std::filesystem::exists(imports() / "2b4e28ba-2fa1-41d2-883f-0016d3cca427.part"));
}

TEST_F(ImportLocalTracks, SeveralFilesWithRefusalsAndDuplicates) {
  open_library();
  const auto tagged = pick("tagged.mp3", "a.mp3");
  // notas.txt is never created: its name alone gets it refused, before any attempt to open it. The
  // fourth file has the content of the first, hence the same id.
  chooser->answer({tagged, picks() / "notas.txt", pick("untagged.mp3", "b.MP3"),
                   pick("tagged.mp3", "a-otra-vez.mp3")});

  const auto result = import_local_tracks(app, session);

  ASSERT_TRUE(result) << result.error();
  // The identical fourth file is recognised through the view the first queuing returned.
  EXPECT_EQ((*result)["imported_count"], 2);
  // Errors carry the file name in front, so the user can tell which of several files was refused.
  // One refusal does not stop the files after it.
  EXPECT_EQ((*result)["errors"], Json::array({"notas.txt: Solo se admiten archivos MP3."}));
  EXPECT_EQ((*result)["home"]["imported_tracks"].size(), 2u);
  // One operation for each new track; the duplicate adds none.
  EXPECT_EQ(queued().size(), 2u);
  // The duplicate's row is rewritten with its own record.
  for (const auto& row : local_rows()) {
    if (row.id == local_id_of(tagged)) {
      EXPECT_EQ(row.data["original_filename"], "a-otra-vez.mp3");
    }
  }
}

TEST_F(ImportLocalTracks, ContentImportedBeforeIsNotQueuedAgainAndKeepsItsCopy) {
  open_library();
  chooser->answer({pick("untagged.mp3", "uno.mp3")});
  ASSERT_TRUE(import_local_tracks(app, session));
  // The id comes from the content of the picked file, which still exists, so the path of the copy
  // can be worked out without asking the store.
  const auto copy = imports() / (local_id_of(picks() / "uno.mp3") + ".mp3");
  // The copy went missing outside the program; importing the content again brings it back.
  std::filesystem::remove(copy);

  chooser->answer({pick("untagged.mp3", "otra vez.mp3")});
  const auto again = import_local_tracks(app, session);

  ASSERT_TRUE(again) << again.error();
  // The library already has the id, so nothing counts as imported and nothing is queued, yet the
  // copy is written again.
  EXPECT_EQ((*again)["imported_count"], 0);
  EXPECT_EQ((*again)["errors"], Json::array());
  EXPECT_EQ(queued().size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(copy));
  EXPECT_EQ((*again)["home"]["imported_tracks"][0]["local_available"], true);
}

TEST_F(ImportLocalTracks, ClosedDialogIsCancelled) {
  // The library is already full, and still the answer is "cancelled": the limit of 50 tracks is
  // not tested before the dialog.
  Json fifty = Json::array();
  for (int i = 0; i < 50; ++i) fifty.push_back(imported_placeholder(i));
  open_library(fifty);
  // No answer was prepared, so the dialog returns no files, as when a user closes it.
  const auto result = import_local_tracks(app, session);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (Json{{"ok", true}, {"cancelled", true}}));
}

TEST_F(ImportLocalTracks, AtMostFiftyPickedFiles) {
  open_library();
  const auto one = pick("untagged.mp3", "uno.mp3");
  // The same path 51 times: the limit counts picked files before duplicates are recognised.
  chooser->answer(std::vector<std::filesystem::path>(51, one));
  const auto refused = import_local_tracks(app, session);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Selecciona hasta 50 archivos MP3.");
  EXPECT_TRUE(imported_files().empty());

  chooser->answer(std::vector<std::filesystem::path>(50, one));
  const auto accepted = import_local_tracks(app, session);
  ASSERT_TRUE(accepted) << accepted.error();
  // 50 picks pass the limit, and since they share one content only the first becomes a new track.
  EXPECT_EQ((*accepted)["imported_count"], 1);
}

TEST_F(ImportLocalTracks, TheFiftyTrackLimitEndsTheLoop) {
  Json forty_eight = Json::array();
  for (int i = 0; i < 48; ++i) forty_eight.push_back(imported_placeholder(i));
  open_library(forty_eight);
  std::vector<std::filesystem::path> five;
  for (int i = 0; i < 5; ++i) {
    // The last argument makes the content of each file differ, so the five get separate ids and
    // none drops out as a duplicate.
    five.push_back(pick("untagged.mp3", "nuevo" + std::to_string(i) + ".mp3", std::to_string(i)));
  }
  chooser->answer(five);

  const auto result = import_local_tracks(app, session);

  ASSERT_TRUE(result) << result.error();
  // 48 placeholders leave two places. The third file meets the limit, which ends the loop with one
  // message that names no file, instead of one error for each file left.
  EXPECT_EQ((*result)["imported_count"], 2);
  EXPECT_EQ((*result)["errors"], Json::array({"Alcanzaste el límite de 50 pistas por usuario."}));
  EXPECT_EQ((*result)["home"]["imported_tracks"].size(), 50u);
  EXPECT_EQ(imported_files().size(), 2u);  // the last three files were not examined
}

TEST_F(ImportLocalTracks, ChecksBeforeTheDialog) {
  const auto signed_out = import_local_tracks(app, session);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), "Inicia sesión nuevamente.");

  sign_in(account);  // no library snapshot yet
  const auto no_library = import_local_tracks(app, session);
  ASSERT_FALSE(no_library);
  EXPECT_EQ(no_library.error(), "Abre primero tu biblioteca.");
  // Both refusals come before the dialog, so a user is not asked to pick files that could not be
  // imported.
  EXPECT_TRUE(chooser->requests().empty());
}

TEST_F(ImportLocalTracks, AnotherAccountSignedInWhileTheDialogIsOpen) {
  open_library();
  chooser->answer({pick("untagged.mp3", "uno.mp3")});
  SignedInSession other = account;
  other.email = "otra@example.com";
  // The switch happens while the dialog is open, after the first session check has passed, so only
  // a second check once it closes can notice it.
  chooser->while_open([&] { sign_in(other); });

  const auto result = import_local_tracks(app, session);

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "La sesión cambió.");
  // Nothing was copied, so the files picked by one user don't end up with another.
  EXPECT_TRUE(imported_files().empty());
}

TEST_F(ImportLocalTracks, WaitsForARunningImportThenProceeds) {
  open_library();
  chooser->answer({pick("untagged.mp3", "uno.mp3")});
  // Taken before the job starts, so the job cannot get the lock until this test lets go of it.
  auto held = import_lock().try_acquire();
  ASSERT_TRUE(held);
  std::promise<void> dialog_open;
  chooser->while_open([&] { dialog_open.set_value(); });

  // The async policy puts the job on its own thread. A deferred one would not start until get(),
  // and the wait for the dialog below would never end.
  auto job = std::async(std::launch::async, [&] { return import_local_tracks(app, session); });
  // Once the dialog is open the job is known to be running. Whether it reaches the lock before or
  // after the release, it must finish normally.
  dialog_open.get_future().wait();
  held.reset();  // the other import ends
  const auto result = job.get();

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["imported_count"], 1);
}

TEST_F(ImportLocalTracks, AJobThatEndsAbnormallyAnswersTheFallbackText) {
  open_library();
  // The exception has to be turned into an error result inside the job; if it escaped, this test
  // would end here.
  chooser->while_open([] { throw std::runtime_error("dialog failed"); });
  const auto result = import_local_tracks(app, session);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No pudimos completar la importación.");
  EXPECT_TRUE(import_lock().try_acquire());  // the dialog runs before the lock is taken
}

TEST(SameTrackId, ComparesIdsAsJson) {
  const Json tracks = Json::array({Json{{"id", "A"}}, Json{{"title", "sin id"}}, Json{{"id", 7}}});
  EXPECT_TRUE(same_track_id(tracks, Json{{"id", "A"}}));
  EXPECT_TRUE(same_track_id(tracks, Json{{"id", 7}}));
  // The number 7 and the text "7" are different Json values, so no conversion takes place.
  EXPECT_FALSE(same_track_id(tracks, Json{{"id", "7"}}));
  EXPECT_TRUE(same_track_id(tracks, Json{{"title", "x"}}));  // missing reads as null
  EXPECT_FALSE(same_track_id(Json::array(), Json{{"id", "A"}}));
}

TEST(ImportLockStates, HeldRefusesTriesAndAnExceptionBreaksIt) {
  // A lock of its own rather than the shared import_lock(): this test leaves it broken, which
  // would make later imports in the same process fail.
  ImportLock lock;
  {
    // Leaving this block normally releases the lock, so the acquire below succeeds at once.
    auto first = lock.try_acquire();
    ASSERT_TRUE(first);
    EXPECT_FALSE(lock.try_acquire());
  }
  try {
    auto hold = lock.acquire();
    ASSERT_TRUE(hold);
    // The hold is destroyed while the exception unwinds, and that breaks the lock instead of
    // releasing it.
    throw std::runtime_error("job failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.try_acquire());
  // On a broken lock acquire() returns empty as well, rather than waiting for a release that will
  // not come.
  EXPECT_FALSE(lock.acquire());
}

}  // namespace
}  // namespace tambolin::testing
