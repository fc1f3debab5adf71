// The kept home view never differs from a view rebuilt from the store: after every kind of
// change, a discard, a sync run that is refused half-way, a fetch, a change of account and a
// write through another connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/local_availability.h"
#include "workspace/discard_change.h"
#include "workspace/home_loading.h"
#include "workspace/home_view.h"
#include "workspace/playlist_edits.h"
#include "workspace/queue_operation.h"
#include "workspace/sync_engine.h"
#include "workspace/view_cache.h"
#include "sync_fixture.h"

namespace tambolin::testing {
namespace {

using Routes = FakeLibraryRoutes;

// An imported track as the PC import makes it.
Json imported(const std::string& id) {
  return Json{{"id", id}, {"title", "Grabación"}, {"source", "windows_local"},
              {"audio_url", "tambolin-local://" + id}};
}

// Each check compares the kept view with one rebuilt from the store, then compares its stamp with
// that of the check before. That earlier view stays in `seen`, so the number and order of checks
// in a test decide what `renumbered` and `library_kept` refer to.
class ViewCache : public SyncFixture {
 protected:
  // The view as the program would build and publish it from the store right now.
  Json rebuilt_view(const SignedInSession& who, bool offline) {
    // Goes through a store opened here, not through the session's kept view, so the two sides of
    // the comparison are reached by separate routes.
    auto store = open_workspace(app, who);
    EXPECT_TRUE(store) << store.error();
    auto view = load_workspace_view(*store);
    // Two conditions: the load did not fail, and it did yield a view.
    EXPECT_TRUE(view && *view);
    Json built = std::move(**view);
    apply_local_availability(app, who, built);
    // The views are compared as text, where member order counts, and a member assigned for the
    // first time goes to the end. Setting the flag before the availability step could therefore
    // change the expected text.
    built["offline_mode"] = offline;
    return built;
  }

  // The kept view as published now, and the session's view after it, are the rebuilt view's
  // text: same members, same order. Its stamp tells what changed since the view checked last.
  void expect_kept_view_matches_store(const std::string& label) {
    auto who = current_session(session);
    ASSERT_TRUE(who) << label;
    // The offline flag comes from the session copy taken above, since rebuilt_view is given it and
    // does not work it out.
    const Json expected = rebuilt_view(*who, carried_offline_flag(*who));
    auto kept = require_local_home_shared(app, session, *who);
    ASSERT_TRUE(kept) << label << ": " << kept.error();
    // Comparing text makes the order of members and the form of numbers count: 1 and 1.0 would
    // differ.
    EXPECT_EQ(to_json_text(**kept), to_json_text(expected)) << label << ": kept";
    // Read again, because `who` is a copy from before the call and would not show a view published
    // by it.
    auto after = current_session(session);
    ASSERT_TRUE(after && after->home) << label;
    EXPECT_EQ(to_json_text(*after->home), to_json_text(expected)) << label << ": session";
    expect_numbers_tell_changes(label, *kept);
  }

  // Every part that kept its number since the view checked before writes as it did then; the
  // playlists with numbers new since are counted in `renumbered`.
  void expect_numbers_tell_changes(const std::string& label, const SharedJson& view) {
    const StampedView now = stamped_view(view);
    ASSERT_TRUE(now.stamp) << label;
    // Needed before the loop over playlists, which uses one index for both the stamp's numbers and
    // the view's playlists.
    ASSERT_TRUE(stamp_lines_up(*now.stamp, *view)) << label;
    // Stays -1 when there is no earlier view, so a first check cannot be mistaken for one that
    // found nothing renumbered.
    renumbered = -1;
    if (seen) {
      for (const auto& [name, number] : now.stamp->members) {
        // A member the earlier view lacked has no number there and is skipped. Only a kept number
        // makes a promise about the text; a new number on an unchanged member is not an error
        // here.
        if (seen->stamp->member(name) == number) {
          EXPECT_EQ(to_json_text((*view)[name]), to_json_text((*seen->view)[name])) << label << ": " << name;
        }
      }
      renumbered = 0;
      const auto& earlier = *seen->stamp->playlists;
      for (std::size_t i = 0; i < now.stamp->playlists->size(); ++i) {
        // Looked up by number, not by place, because a deletion shifts the rest: with earlier
        // numbers 4, 5 and now only 5, the playlist at 0 is compared with the earlier one at 1.
        const auto found = std::find(earlier.begin(), earlier.end(), (*now.stamp->playlists)[i]);
        if (found == earlier.end()) {
          ++renumbered;
          continue;
        }
        EXPECT_EQ(to_json_text((*view)["playlists"][i]),
                  to_json_text((*seen->view)["playlists"][static_cast<std::size_t>(found - earlier.begin())]))
            << label << ": playlist " << i;
      }
      library_kept = seen->stamp->member("library_tracks") == now.stamp->member("library_tracks");
    }
    // Done last, once the comparisons with the earlier view are over. It keeps the view as well as
    // the stamp, as the next check needs the old text. A failed ASSERT above returns first and
    // leaves the older view in place.
    seen = now;
  }

  // Empty until the first check of a test has finished.
  std::optional<StampedView> seen;
  // Result of the latest check, meaningful from the second one on.
  int renumbered = -1;
  bool library_kept = false;

  void load() {
    auto loaded = load_home(app, session);
    ASSERT_TRUE(loaded) << loaded.error();
  }

  // Queues an operation by its kind, without the playlist edit functions, so a test can also queue
  // imports and a kind the program does not know. A failure comes back as a Status with its text,
  // for the caller's ASSERT to print.
  Status queue(const std::string& kind, const std::string& playlist, Json payload) {
    auto copy = current_session(session);
    if (!copy) return fail(copy.error());
    auto queued = queue_operation(app, session, *copy, kind, playlist, std::move(payload));
    if (!queued) return fail(queued.error());
    return ok();
  }
};

TEST_F(ViewCache, EveryKindOfChangeKeepsTheViewOfTheStore) {
  struct Case {
    const char* label;
    std::function<Status()> change;
    int renumbered;  // playlists with new numbers: those the change may have changed
  };
  // Drops the answer and keeps only success or the error text, so edits and directly queued
  // operations fit the same `change` type.
  const auto edit = [](Result<EditAnswer> answer) -> Status {
    if (!answer) return fail(answer.error());
    return ok();
  };
  // The cases run in this order on one store and build on each other: reorder names the tracks
  // that add put into PL-2, and delete_import takes away local-a after add_local placed it there,
  // which is why it renumbers one playlist. Deleting PL-1 renumbers none, as the remaining
  // playlists are untouched.
  const std::vector<Case> cases = {
      {"create", [&] { return edit(create_playlist_edit(app, session, "Nueva", {"T3", "T1"})); }, 1},
      {"add", [&] { return edit(update_playlist_edit(app, session, "PL-2", "add", {"T1", "T3"})); }, 1},
      {"remove", [&] { return edit(update_playlist_edit(app, session, "PL-1", "remove", {"T1"})); }, 1},
      {"reorder", [&] { return edit(update_playlist_edit(app, session, "PL-2", "reorder", {"T3", "T1"})); }, 1},
      {"rename", [&] { return edit(manage_playlist_edit(app, session, "PL-1", "rename", "Show largo")); }, 1},
      {"import", [&] { return queue("import", "", Json{{"tracks", {imported("local-a")}}}); }, 0},
      {"add_local", [&] {
         return queue("add_local", "PL-2", Json{{"tracks", {imported("local-a")}}, {"item_ids", {"local-a"}}});
       }, 1},
      {"delete_import", [&] { return queue("delete_import", "", Json{{"item_id", "local-a"}}); }, 1},
      {"delete", [&] { return edit(manage_playlist_edit(app, session, "PL-1", "delete", "")); }, 0},
      {"unknown kind", [&] { return queue("move", "PL-2", Json::object()); }, 0},
  };
  load();
  // Sets the baseline, so the first case already gets a real count instead of -1.
  expect_kept_view_matches_store("loaded");
  for (const Case& c : cases) {
    const Status changed = c.change();
    ASSERT_TRUE(changed) << c.label << ": " << changed.error();
    expect_kept_view_matches_store(c.label);
    // The count must match exactly: a higher one means that a playlist the change did not touch
    // lost its number.
    EXPECT_EQ(renumbered, c.renumbered) << c.label;
    // Holds for imports too: they must leave the number of library_tracks alone.
    EXPECT_TRUE(library_kept) << c.label;
  }
}

TEST_F(ViewCache, AnImportedCopyThatAppearsOrGoesIsShownAtTheNextView) {
  const std::string id = "LOCAL-W-" + std::string(64, 'a');
  load();
  ASSERT_TRUE(queue("import", "", Json{{"tracks", {imported(id)}}}));
  ASSERT_TRUE(queue("add_local", "PL-2", Json{{"tracks", {imported(id)}}, {"item_ids", {id}}}));
  ASSERT_TRUE(manage_playlist_edit(app, session, "PL-1", "rename", "Antes"));
  expect_kept_view_matches_store("copy missing");
  EXPECT_EQ((*current_session(session)->home)["playlists"][1]["tracks"][0]["local_available"], false);

  const auto path = local_track_path(app, account.email, id).value();
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary, so the file is written and closed before the next line. Its
  // presence is enough for the track to count as available; the content is not real audio.
  std::ofstream(path) << "mp3";
  // Nothing was written to the store since the last check; only the file on disk changed, and the
  // view must still follow it.
  expect_kept_view_matches_store("copy present");
  EXPECT_EQ((*current_session(session)->home)["playlists"][1]["tracks"][0]["local_available"], true);
  ASSERT_TRUE(manage_playlist_edit(app, session, "PL-1", "rename", "Después"));
  expect_kept_view_matches_store("an edit with the copy present");

  std::filesystem::remove(path);
  // The edit comes straight after the removal with no view asked for in between, so it must not
  // carry the old availability along.
  ASSERT_TRUE(manage_playlist_edit(app, session, "PL-1", "rename", "Sin copia"));
  expect_kept_view_matches_store("copy gone");
  EXPECT_EQ((*current_session(session)->home)["imported_tracks"][0]["can_add_to_playlist"], false);
}

TEST_F(ViewCache, ImportIntoARecordWithoutImportedTracksKeepsMemberOrder) {
  Json record = sync_library();
  // With the member gone from the record, the import has to add it, and the kept view must put it
  // in the same place as a rebuilt one.
  record.erase("imported_tracks");
  // The store lives only to the end of this statement, so it is gone before load() runs.
  ASSERT_TRUE(save_snapshot(*std::make_unique<WorkspaceStore>(open_store()), record));
  load();
  ASSERT_TRUE(queue("import", "", Json{{"tracks", {imported("local-b")}}}));
  expect_kept_view_matches_store("import adds the member");
  ASSERT_TRUE(update_playlist(app, session, "PL-1", "remove", {"T2"}));
  expect_kept_view_matches_store("then an edit");
}

TEST_F(ViewCache, ADiscardShowsTheQueueWithoutTheRefusedChange) {
  load();
  ASSERT_TRUE(create_playlist(app, session, "Nueva", {"T3"}));
  ASSERT_TRUE(update_playlist(app, session, "PL-1", "remove", {"T1"}));
  // The front of the queue is the creation, so that is the change refused and discarded; the
  // removal behind it is the one still queued afterwards.
  const std::string refused = outbox().front().operation.id;
  {
    auto store = open_store();
    ASSERT_TRUE(record_sync_error(store, refused, "Ya existe."));
  }
  expect_kept_view_matches_store("blocked by another connection");
  auto discarded = discard_sync_change(app, session);
  ASSERT_TRUE(discarded) << discarded.error();
  EXPECT_EQ(outbox().size(), 1u);
  expect_kept_view_matches_store("after the discard");
  ASSERT_TRUE(manage_playlist(app, session, "PL-2", "rename", "Otra"));
  expect_kept_view_matches_store("an edit after the discard");
}

TEST_F(ViewCache, ASyncRefusedHalfWayAndTheFetchKeepTheViewOfTheStore) {
  load();
  ASSERT_TRUE(manage_playlist(app, session, "PL-2", "rename", "Ensayo general"));
  ASSERT_TRUE(update_playlist(app, session, "PL-1", "remove", {"T1"}));
  ASSERT_TRUE(manage_playlist(app, session, "PL-1", "rename", "Show corto"));
  // Answers the removal, the second change in the queue. The rename ahead of it does not use this
  // path and goes through.
  routes->script_next(Routes::kUpdatePath, ScriptedReply::json({{"ok", false}, {"message", "No."}}, 409));
  auto refused = sync_outbox(app, session, false);
  // A refused change is no failure of the run itself: the call still returns a view.
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(outbox().size(), 2u) << "the first change was folded, the second blocked";
  expect_kept_view_matches_store("refused half-way");

  ASSERT_TRUE(update_playlist(app, session, "PL-2", "add", {"T2"}));
  expect_kept_view_matches_store("an edit behind the blocked change");

  // With retry set, the run sends the blocked change again. The 409 was scripted for one request
  // only, so the queue now empties.
  auto retried = sync_outbox(app, session, true);
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_TRUE(outbox().empty());
  expect_kept_view_matches_store("after the fetch that ends a clean run");
  EXPECT_EQ(to_json_text(*current_session(session)->home), to_json_text(*retried));
}

TEST_F(ViewCache, AFetchWithChangesQueuedAppliesThemToTheFreshRecord) {
  load();
  ASSERT_TRUE(manage_playlist(app, session, "PL-1", "rename", "Local"));
  // The service's record still calls PL-1 "Show", so the "Local" expected below can only come from
  // the queued rename.
  Json fresh = sync_library();
  fresh["playlists"][1]["name"] = "Cambiada en la web";
  routes->set_home(account.email, fresh);
  auto fetched = fetch_home(app, session);
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ((*fetched)["playlists"][1]["name"], "Cambiada en la web");
  EXPECT_EQ((*fetched)["playlists"][0]["name"], "Local");
  expect_kept_view_matches_store("fetch");
}

TEST_F(ViewCache, AnotherAccountGetsItsOwnViewAndTheFirstComesBackIntact) {
  load();
  ASSERT_TRUE(manage_playlist(app, session, "PL-1", "rename", "De Ana"));
  // A full copy with Ana's view in it, put back later as if she had signed in again.
  const SignedInSession ana = *current_session(session);

  SignedInSession bruno;
  bruno.email = "bruno@example.com";
  bruno.id_token = "token-b";
  // Differs from the fixture account's key, which is filled with 7.
  bruno.key.fill(3);
  {
    auto store = open_workspace(app, bruno);
    ASSERT_TRUE(store);
    Json record = sync_library();
    record["display_name"] = "Bruno";
    // Gives Bruno a stored record of his own, so load_home has something to show for him.
    ASSERT_TRUE(save_snapshot(*store, record));
  }
  {
    auto held = lock_session(session);
    ASSERT_TRUE(held);
    // The block ends here to give the lock back, as sign_in below takes it again.
    held->signed_in().reset();
  }
  EXPECT_FALSE(update_playlist(app, session, "PL-1", "remove", {"T1"})) << "nobody signed in";
  sign_in(bruno);
  auto view = load_home(app, session);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["display_name"], "Bruno");
  // The name in Bruno's own record; "De Ana" here would mean that the first account's edit had
  // leaked.
  EXPECT_EQ((*view)["playlists"][0]["name"], "Show");
  ASSERT_TRUE(update_playlist(app, session, "PL-2", "add", {"T1"}));
  expect_kept_view_matches_store("second account");

  sign_in(ana);
  // Edits with no load first, so the change must build on Ana's data and not on the view last kept
  // for Bruno.
  ASSERT_TRUE(manage_playlist(app, session, "PL-2", "rename", "Otra de Ana"));
  expect_kept_view_matches_store("first account again");
  EXPECT_EQ((*current_session(session)->home)["playlists"][0]["name"], "De Ana");
}

TEST_F(ViewCache, WritesThroughAnotherConnectionAreSeen) {
  load();
  ASSERT_TRUE(update_playlist(app, session, "PL-1", "remove", {"T2"}));
  {
    // Another connection (another process would do the same) queues a change and replaces
    // the snapshot.
    auto store = open_store();
    // Written straight to the store, so the session is not told. The rename must also survive the
    // new snapshot saved below, since queued changes are applied on top of it.
    ASSERT_TRUE(queue_operation_row(store, op("other-1", "rename", "PL-2", Json{{"name", "Desde otro lado"}})));
    Json record = sync_library();
    record["display_name"] = "Ana María";
    ASSERT_TRUE(save_snapshot(store, record));
  }
  // No load comes before this: the call has to notice the other connection's writes by itself.
  auto view = require_local_home(app, session, *current_session(session));
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["display_name"], "Ana María");
  EXPECT_EQ((*view)["playlists"][1]["name"], "Desde otro lado");
  expect_kept_view_matches_store("after another connection's writes");

  ASSERT_TRUE(update_playlist(app, session, "PL-1", "add", {"T3"}));
  expect_kept_view_matches_store("an edit after them");
}

TEST_F(ViewCache, AViewHeldElsewhereIsNeverChanged) {
  load();
  const SignedInSession held_copy = *current_session(session);  // shares the published view
  // Taken as text now, because held_copy.home points to the shared view and would itself show a
  // change made in place.
  const std::string before = to_json_text(*held_copy.home);
  // Repeated because each later edit starts from the view left by the one before, no longer from
  // the one held_copy shares.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(manage_playlist(app, session, "PL-1", "rename", "Nombre " + std::to_string(i)));
  }
  EXPECT_EQ(to_json_text(*held_copy.home), before);
  expect_kept_view_matches_store("after edits while a copy is held");
}

}  // namespace
}  // namespace tambolin::testing
