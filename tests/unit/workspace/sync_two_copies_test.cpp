// Two copies of the program on one account share one queue: a sync run of one copy must keep
// the other copy's runs out exactly as it keeps out a second run of its own process, or both
// send the same changes and the service receives each of them twice.
#include <gtest/gtest.h>

#include <thread>

#include "support/other_process.h"
#include "sync_fixture.h"
#include "workspace/discard_change.h"
#include "workspace/play_event_upload.h"
#include "workspace/playlist_edits.h"
#include "workspace/store_rows.h"
#include "workspace/sync_engine.h"
#include "workspace/view_cache.h"

namespace tambolin::testing {
namespace {

using Routes = FakeLibraryRoutes;

class SyncTwoCopies : public SyncFixture {
 protected:
  // The other copy: its own service, its run held at its first request until `resume`.
  bool run_held_in_other_copy(ProcessSignal& held, ProcessSignal& resume) {
    if (!service.start()) return false;
    app.settings.api_base = routes->api_base();
    app.settings.identity_base = service.base_url();
    app.settings.secure_token_base = service.base_url();
    auto gate = service.gate();
    routes->hold_requests(Routes::kCreatePath, gate);
    Result<Json> outcome = fail("not run");
    std::thread run([&] { outcome = sync_outbox(app, session, false); });
    const bool arrived = gate->wait_for_arrivals(1);
    held.signal();
    resume.wait();
    gate->open();
    run.join();
    const bool sent_once = service.requests_to(Routes::kCreatePath).size() == 1;
    service.stop();
    return arrived && outcome.has_value() && sent_once;
  }
};

TEST_F(SyncTwoCopies, ARunOfAnotherCopyKeepsThisCopysRunsOut) {
  queue_three_edits();
  // The copy is forked without other threads, and without the connection the view cache keeps
  // (SQLite's connections do not survive a fork); it starts its own service.
  service.stop();
  forget_cached_view();
  ProcessSignal held;
  ProcessSignal resume;
  OtherProcess other(fork_work([&] { return run_held_in_other_copy(held, resume); }));
  ASSERT_TRUE(held.wait());

  // What a second call of one process meets: the store's current view at once, nothing sent
  // (here the service is not even up, so a run would record the failed renewal).
  auto second = sync_outbox(app, session, true);
  EXPECT_TRUE(second) << second.error();
  if (second) {
    EXPECT_EQ((*second)["sync"]["pending"], 3);
    EXPECT_TRUE((*second)["sync"]["message"].is_null()) << (*second)["sync"];
  }
  {
    auto store = open_store();
    EXPECT_FALSE(read_sync_error(store).value());
  }
  auto discarded = discard_sync_change(app, session);
  ASSERT_FALSE(discarded);
  EXPECT_EQ(discarded.error(), "Espera a que termine la sincronización.");

  resume.signal();
  EXPECT_TRUE(other.wait().succeeded);
  // The other copy's run pushed the whole queue, each change once.
  EXPECT_TRUE(outbox().empty());
  EXPECT_FALSE(workspace_sync_running());
  auto free_again = take_account_sync_lock(app, account);
  ASSERT_TRUE(free_again) << free_again.error();
  EXPECT_TRUE(free_again->has_value());
}

// A discard of one copy and a retry of another: the discard holds the account's sync lock for
// its whole span, so the retry meets a run going on and sends nothing. Otherwise the retry
// sends the refused change between the discard's reading of the queue and its deletion, and
// the user, told the change was discarded, sees the service apply it.
TEST_F(SyncTwoCopies, ADiscardOfAnotherCopyKeepsThisCopysRetryFromSendingTheChange) {
  ASSERT_TRUE(manage_playlist(app, session, "PL-2", "rename", "Ensayo general"));
  const auto refused = outbox();
  ASSERT_EQ(refused.size(), 1u);
  {
    auto store = open_store();
    ASSERT_TRUE(record_sync_error(store, refused.front().operation.id, "El servicio rechazó el cambio."));
  }
  const Json service_library = service_home();
  service.stop();
  forget_cached_view();
  ProcessSignal paused;
  ProcessSignal resume;
  OtherProcess other(fork_work([&] {
    // Stopped with the queue read, the refused change not deleted yet.
    pause_at_stop_point("discard: queue read", paused, resume);
    return discard_sync_change(app, session).has_value();
  }));
  ASSERT_TRUE(paused.wait());

  ASSERT_TRUE(service.start());
  app.settings.api_base = routes->api_base();
  app.settings.identity_base = service.base_url();
  app.settings.secure_token_base = service.base_url();
  auto retry = sync_outbox(app, session, /*retry=*/true);
  ASSERT_TRUE(retry) << retry.error();

  resume.signal();
  // The discard was answered OK, so the service never received the change.
  EXPECT_TRUE(other.wait().succeeded);
  EXPECT_EQ(service_home(), service_library);
  EXPECT_TRUE(outbox().empty());
}


// The same for an upload of play events: while another copy's upload is in flight, this copy's
// upload answers at once and sends nothing, as a second upload of one process does; otherwise
// both send the same batch and the service counts every play twice.
class PlayUploadTwoCopies : public SyncFixture {
 protected:
  void record_plays(int count) {
    auto store = open_store();
    for (int n = 0; n < count; ++n) {
      const Json event{{"event_id", "ev-" + std::to_string(n)}, {"item_id", "LOCAL-W-" + std::string(64, 'c')},
                       {"occurred_at_ms", 1700000000000 + n}, {"title", "Tema"}, {"artist", "Banda"},
                       {"original_filename", "tema.mp3"}};
      ASSERT_TRUE(record_play_event(store, event));
    }
  }

  std::size_t plays_waiting() {
    auto store = open_store();
    return next_play_events(store).value().size();
  }

  // The other copy: its own service, its upload held at its request until `resume`.
  bool upload_held_in_other_copy(ProcessSignal& held, ProcessSignal& resume) {
    if (!service.start()) return false;
    app.settings.api_base = routes->api_base();
    auto gate = service.gate();
    routes->hold_requests(Routes::kPlayEventsPath, gate);
    Result<Json> outcome = fail("not run");
    std::thread upload([&] { outcome = sync_local_plays(app, session); });
    const bool arrived = gate->wait_for_arrivals(1);
    held.signal();
    resume.wait();
    gate->open();
    upload.join();
    const bool sent_once = service.requests_to(Routes::kPlayEventsPath).size() == 1;
    service.stop();
    return arrived && outcome.has_value() && sent_once;
  }
};

TEST_F(PlayUploadTwoCopies, AnUploadOfAnotherCopyKeepsThisCopysUploadOut) {
  record_plays(3);
  forget_cached_view();
  ProcessSignal held;
  ProcessSignal resume;
  // This copy's service stays up, so an upload it let through would reach it.
  service.stop();
  OtherProcess other(fork_work([&] { return upload_held_in_other_copy(held, resume); }));
  ASSERT_TRUE(held.wait());
  ASSERT_TRUE(service.start());
  app.settings.api_base = routes->api_base();

  auto second = sync_local_plays(app, session);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->is_null());
  EXPECT_TRUE(service.requests_to(Routes::kPlayEventsPath).empty());
  EXPECT_EQ(plays_waiting(), 3u);

  resume.signal();
  EXPECT_TRUE(other.wait().succeeded);
  // The other copy's upload was accepted and forgot the plays; nothing is left for this one.
  EXPECT_EQ(plays_waiting(), 0u);
  ASSERT_TRUE(sync_local_plays(app, session));
  EXPECT_TRUE(service.requests_to(Routes::kPlayEventsPath).empty());
}

}  // namespace
}  // namespace tambolin::testing
