#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "account/saved_session.h"
#include "library/account_folders.h"
#include "library/offline_home.h"
#include "platform/private_files.h"
#include "workspace/discard_change.h"
#include "workspace/home_view.h"
#include "workspace/playlist_edits.h"
#include "workspace/store_texts.h"
#include "workspace/sync_engine.h"
#include "workspace/sync_requests.h"
#include "sync_fixture.h"

namespace tambolin::testing {
namespace {

using Routes = FakeLibraryRoutes;

class SyncEngine : public SyncFixture {
 protected:
  static const Json& playlist(const Json& home, const std::string& id) {
    for (const Json& p : home["playlists"]) {
      if (p["id"] == id) return p;
    }
    static const Json none;
    return none;
  }
};

TEST_F(SyncEngine, SendsEveryChangeInOrderThenFetchesTheLibrary) {
  queue_three_edits();
  const std::string new_id = outbox()[0].operation.playlist_id;
  const std::size_t connections = service.connections_accepted();

  auto view = sync_outbox(app, session, false);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(api_paths(), (std::vector<std::string>{Routes::kCreatePath, Routes::kUpdatePath,
                                                   Routes::kManagePath, Routes::kHomePath}));
  // One connection for the renewal, one for the changes and the fetch.
  EXPECT_EQ(service.connections_accepted() - connections, 2u);
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ((*view)["offline_mode"], false);
  EXPECT_EQ((*view)["sync"], Json::parse(R"({"pending":0,"blocked":false,"message":null})"));
  // The view is the service's record, which took every change.
  EXPECT_EQ(playlist(*view, new_id)["name"], "Nueva");
  EXPECT_EQ(playlist(*view, new_id)["tracks"][0]["id"], "T3");
  EXPECT_EQ(playlist(*view, "PL-1")["tracks"].size(), 1u);
  EXPECT_EQ(playlist(*view, "PL-2")["name"], "Ensayo general");
  EXPECT_EQ(current_session(session)->home, *view);
  // The renewed token is the one sent.
  const auto sent = parse_json(service.requests_to(Routes::kCreatePath)[0].body).value();
  EXPECT_EQ(sent["id_token"], identity.latest_id_token(account.email).value());
  EXPECT_NE(sent["id_token"], "token-1");
}

// A program killed while a request is in flight keeps every change the service accepted before
// as done: the next run sends again only the one in flight, and the view shows all of them
// meanwhile. The run goes on in a child process that is killed while its third request is held.
TEST_F(SyncEngine, AKilledRunSendsAgainOnlyTheChangeInFlight) {
  queue_three_edits();
  const std::string new_id = outbox()[0].operation.playlist_id;
  auto gate = service.gate();
  routes->hold_requests(Routes::kManagePath, gate);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Reached only when the third request was not held: the parent then sees an exit, not a kill.
    (void)sync_outbox(app, session, false);
    ::_exit(0);
  }
  const bool held = gate->wait_for_arrivals(1);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(held);
  ASSERT_TRUE(WIFSIGNALED(status));
  // The request in flight reaches the service all the same.
  gate->open();

  const auto left = outbox();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].operation.kind, "rename");
  auto shown = require_local_home(app, session, current_session(session).value());
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ((*shown)["sync"]["pending"], 1);
  EXPECT_EQ(playlist(*shown, new_id)["name"], "Nueva");
  EXPECT_EQ(playlist(*shown, "PL-1")["tracks"].size(), 1u);
  EXPECT_EQ(playlist(*shown, "PL-2")["name"], "Ensayo general");

  auto view = sync_outbox(app, session, false);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(service.requests_to(Routes::kCreatePath).size(), 1u);
  EXPECT_EQ(service.requests_to(Routes::kUpdatePath).size(), 1u);
  EXPECT_EQ(service.requests_to(Routes::kManagePath).size(), 2u);
  EXPECT_EQ((*view)["sync"]["pending"], 0);
  // The fetched record replaced the snapshot and the changes done with it.
  auto store = open_store();
  EXPECT_TRUE(read_acknowledged(store).value().empty());
  EXPECT_EQ(read_snapshot(store).value().value(), service_home());
}

TEST_F(SyncEngine, SendsEachKindToItsEndpointWithIdTokenLast) {
  queued("a", "reorder", "PL-1", Json{{"tracks", Json::array()}, {"item_ids", {"T2", "T1"}}});
  ASSERT_TRUE(sync_outbox(app, session, false));
  const auto requests = service.requests_to(Routes::kLocalTracksPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body,
            R"({"action":"reorder","playlist_id":"PL-1","item_ids":["T2","T1"],"tracks":[],"item_id":null,"id_token":")" +
                identity.latest_id_token(account.email).value() + "\"}");
  EXPECT_EQ(service_home()["playlists"][0]["tracks"][0]["id"], "T2");
}

// Each kind's endpoint and body, without the token; absent payload members go as null.
TEST(SyncRequests, EndpointAndBodyOfEachKind) {
  const Json payload{{"name", "Show"}, {"tracks", {{{"id", "T1"}}}}, {"item_ids", {"T1"}}, {"item_id", "X"}};
  struct Case {
    const char* kind;
    const char* playlist_id;
    Json payload;
    const char* endpoint;
    const char* body;
  };
  const Case cases[] = {
      {"create", "PL-W-1", payload, "app-create-playlist.php",
       R"({"name":"Show","item_ids":["T1"],"client_playlist_id":"PL-W-1"})"},
      {"add", "PL-1", payload, "app-update-playlist.php", R"({"playlist_id":"PL-1","action":"add","item_ids":["T1"]})"},
      {"remove", "PL-1", Json::object(), "app-update-playlist.php",
       R"({"playlist_id":"PL-1","action":"remove","item_ids":null})"},
      {"rename", "PL-1", payload, "app-manage-playlist.php", R"({"playlist_id":"PL-1","action":"rename","name":"Show"})"},
      {"delete", "PL-1", Json::object(), "app-manage-playlist.php",
       R"({"playlist_id":"PL-1","action":"delete","name":null})"},
      {"import", "", Json{{"tracks", {{{"id", "L"}}}}}, "app-local-tracks.php",
       R"({"action":"import","playlist_id":"","item_ids":null,"tracks":[{"id":"L"}],"item_id":null})"},
      {"add_local", "PL-1", payload, "app-local-tracks.php",
       R"({"action":"add_local","playlist_id":"PL-1","item_ids":["T1"],"tracks":[{"id":"T1"}],"item_id":"X"})"},
      {"delete_import", "", Json{{"item_id", "L"}}, "app-local-tracks.php",
       R"({"action":"delete_import","playlist_id":"","item_ids":null,"tracks":null,"item_id":"L"})"},
      {"reorder", "PL-1", Json(nullptr), "app-local-tracks.php",
       R"({"action":"reorder","playlist_id":"PL-1","item_ids":null,"tracks":null,"item_id":null})"},
  };
  for (const Case& c : cases) {
    const auto request = sync_request_for(op("id", c.kind, c.playlist_id, c.payload));
    ASSERT_TRUE(request) << c.kind;
    EXPECT_EQ(request->endpoint, c.endpoint) << c.kind;
    EXPECT_EQ(to_json_text(request->body), c.body) << c.kind;
  }
  EXPECT_FALSE(sync_request_for(op("id", "Create", "PL-1", payload)));
  EXPECT_FALSE(sync_request_for(op("id", "move", "PL-1", payload)));
}

// How one failing reply to the first change ends the run.
struct FailureCase {
  const char* label;
  ScriptedReply reply;
  const char* text;
  bool blocks;
};

class SyncFailure : public SyncEngine, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SyncFailure, RecordsTheTextAndSendsNothingBehind) {
  const FailureCase& c = GetParam();
  queue_three_edits();
  routes->script_next(Routes::kCreatePath, c.reply);
  // A reply that stalls ends at the client's limit; a short one keeps the test quick. One whose
  // head comes first gets time for that head, sent at once, to arrive on a busy machine.
  if (c.reply.kind == ScriptedReply::Kind::never_answer) app.settings.api_timeout = std::chrono::milliseconds(1000);
  if (c.reply.kind == ScriptedReply::Kind::head_then_stall) app.settings.api_timeout = std::chrono::seconds(5);

  auto view = sync_outbox(app, session, false);
  app.settings.api_timeout = std::chrono::seconds(10);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(api_paths(), std::vector<std::string>{Routes::kCreatePath}) << "no later change, no fetch";
  EXPECT_EQ((*view)["sync"]["message"], c.text);
  EXPECT_EQ((*view)["sync"]["blocked"], c.blocks);
  EXPECT_EQ((*view)["sync"]["pending"], 3);
  EXPECT_EQ((*view)["offline_mode"], !c.blocks);
  const auto entries = outbox();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].blocked, c.blocks);
  EXPECT_FALSE(entries[1].blocked);
  EXPECT_EQ(current_session(session)->home, *view);

  // Delivery is at least once: a change that did not block is sent again by the next run.
  if (!c.blocks) {
    auto next = sync_outbox(app, session, false);
    ASSERT_TRUE(next) << next.error();
    EXPECT_TRUE(outbox().empty());
    EXPECT_EQ((*next)["sync"]["message"], nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SyncFailure,
    ::testing::Values(
        FailureCase{"conflict", ScriptedReply::json({{"ok", false}, {"message", "Ya existe."}}, 409), "Ya existe.", true},
        FailureCase{"bad_request", ScriptedReply::json({{"ok", false}, {"message", ""}}, 400), "", true},
        FailureCase{"forbidden", ScriptedReply::json({{"error", 1}}, 403), "No pudimos sincronizar.", true},
        FailureCase{"unprocessable_list", ScriptedReply::json(Json::array({1}), 422), "No pudimos sincronizar.", true},
        FailureCase{"not_found_json", ScriptedReply::json({{"message", "No existe."}}, 404), "No existe.", true},
        FailureCase{"server_error", ScriptedReply::json({{"ok", false}}, 500), "No pudimos sincronizar.", false},
        FailureCase{"unauthorized", ScriptedReply::json(Json::object(), 401), "No pudimos sincronizar.", false},
        FailureCase{"ok_false", ScriptedReply::json({{"ok", false}, {"message", "Intenta luego."}}), "Intenta luego.", false},
        FailureCase{"html_404", ScriptedReply::text(404, "text/html", "<html>No</html>"),
                    "Respuesta de sincronización inválida.", false},
        FailureCase{"empty_200", ScriptedReply::empty(200), "Respuesta de sincronización inválida.", false},
        FailureCase{"body_cut", ScriptedReply::head_then_stall(200, "{\"ok\":", 40),
                    "Respuesta de sincronización inválida.", false},
        FailureCase{"no_answer", ScriptedReply::never_answer(),
                    "Sin conexión. Tus cambios están guardados en esta PC.", false}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST_F(SyncEngine, OddButSuccessfulRepliesAreAccepted) {
  queue_three_edits();
  routes->script_next(Routes::kCreatePath, ScriptedReply::json({{"ok", "false"}}));
  routes->script_next(Routes::kUpdatePath, ScriptedReply::json(Json::array()));
  routes->script_next(Routes::kManagePath, ScriptedReply::json(Json(0), 201));
  auto view = sync_outbox(app, session, false);
  ASSERT_TRUE(view) << view.error();
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ(api_paths().back(), Routes::kHomePath);
}

TEST_F(SyncEngine, BlockedHeadWaitsUntilARetry) {
  queue_three_edits();
  routes->script_next(Routes::kCreatePath, ScriptedReply::json({{"ok", false}, {"message", "Ya existe."}}, 409));
  ASSERT_TRUE(sync_outbox(app, session, false));

  // Without a retry nothing is sent; the run goes to the fetch and the mark and message stay.
  for (const Json& retry_flag : {Json(false), Json(nullptr)}) {
    const std::size_t before = api_paths().size();
    auto view = sync_outbox(app, session, retry_flag == true);
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(api_paths().size(), before + 1);
    EXPECT_EQ(api_paths().back(), Routes::kHomePath);
    EXPECT_EQ((*view)["sync"]["blocked"], true);
    EXPECT_EQ((*view)["sync"]["message"], "Ya existe.");
    EXPECT_EQ((*view)["offline_mode"], false);
  }

  auto retried = sync_outbox(app, session, true);
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ((*retried)["sync"], Json::parse(R"({"pending":0,"blocked":false,"message":null})"));
}

TEST_F(SyncEngine, RenewalFailureIsRecordedAndNothingIsSent) {
  queue_three_edits();
  routes->script_next(Routes::kCreatePath, ScriptedReply::json({{"message", "Ya existe."}}, 409));
  ASSERT_TRUE(sync_outbox(app, session, false));

  struct Case {
    const char* label;
    std::function<void()> break_renewal;
    const char* text;
  };
  const Case cases[] = {
      {"rejected", [&] { identity.script_next(FakeIdentityRoutes::kTokenPath, ScriptedReply::json({{"error", 1}}, 400)); },
       "Tu sesión venció. Ingresa nuevamente."},
      {"unreachable",
       [&] { app.settings.secure_token_base = "http://127.0.0.1:" + std::to_string(closed_port()); },
       "sin_conexion"},
      {"no saved session", [&] { std::filesystem::remove(folder.path() / "session.dpapi"); },
       "Inicia sesión nuevamente."},
  };
  for (const Case& c : cases) {
    const std::size_t before = api_paths().size();
    c.break_renewal();
    // The retry's unblock comes before the renewal, so the answer shows no blocked change.
    auto view = sync_outbox(app, session, true);
    ASSERT_TRUE(view) << c.label << ": " << view.error();
    EXPECT_EQ(api_paths().size(), before) << c.label;
    EXPECT_EQ((*view)["sync"]["message"], c.text) << c.label;
    EXPECT_EQ((*view)["sync"]["blocked"], false) << c.label;
    EXPECT_EQ((*view)["sync"]["pending"], 3) << c.label;
    EXPECT_EQ((*view)["offline_mode"], true) << c.label;
  }
}

TEST_F(SyncEngine, UnreachableApiKeepsEveryChange) {
  queue_three_edits();
  app.settings.api_base = "http://127.0.0.1:" + std::to_string(closed_port()) + "/api";
  auto view = sync_outbox(app, session, false);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["sync"]["message"], "Sin conexión. Tus cambios están guardados en esta PC.");
  EXPECT_EQ((*view)["offline_mode"], true);
  EXPECT_EQ(outbox().size(), 3u);
}

TEST_F(SyncEngine, FailedFinalFetchIsRecordedAfterTheFolds) {
  queue_three_edits();
  routes->script_next(Routes::kHomePath, ScriptedReply::json({{"ok", false}, {"message", "Mantenimiento."}}, 503));
  auto view = sync_outbox(app, session, false);
  ASSERT_TRUE(view) << view.error();
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ((*view)["sync"]["message"], "Mantenimiento.");
  EXPECT_EQ((*view)["offline_mode"], true);
  EXPECT_EQ(playlist(*view, "PL-2")["name"], "Ensayo general");
  // No fetch replaces the snapshot: the accepted changes are folded into it, in order.
  auto store = open_store();
  EXPECT_TRUE(read_acknowledged(store).value().empty());
  const Json snapshot = read_snapshot(store).value().value();
  EXPECT_EQ(playlist(snapshot, "PL-2")["name"], "Ensayo general");
  EXPECT_EQ(playlist(snapshot, "PL-1")["tracks"].size(), 1u);
  EXPECT_EQ(snapshot["playlists"].size(), 3u);
}

TEST_F(SyncEngine, AcceptedAddTakesTheServiceVersionsOfItsTracks) {
  auto added = update_playlist(app, session, "PL-2", "add", {"T1", "T3"});
  ASSERT_TRUE(added) << added.error();
  routes->script_next(Routes::kUpdatePath,
                      ScriptedReply::json({{"ok", true},
                                           {"tracks", {{{"id", "T3"}, {"title", "Tres (servicio)"}, {"bpm", 90}},
                                                       {{"id", "T9"}, {"title", "Ajena"}}}}}));
  routes->script_next(Routes::kHomePath, ScriptedReply::json({{"ok", false}}, 500));
  ASSERT_TRUE(sync_outbox(app, session, false));

  auto store = open_store();
  const Json snapshot = read_snapshot(store).value().value();
  const Json& tracks = playlist(snapshot, "PL-2")["tracks"];
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0]["title"], "Uno");  // no service version: the queued copy stays
  EXPECT_EQ(tracks[1], (Json{{"id", "T3"}, {"title", "Tres (servicio)"}, {"bpm", 90}}));
}

TEST_F(SyncEngine, UnknownKindStopsEveryRun) {
  queued("a", "Rename", "PL-1", Json{{"name", "X"}});
  queued("b", "rename", "PL-1", Json{{"name", "Otro"}});
  for (int run = 0; run < 2; ++run) {
    auto view = sync_outbox(app, session, false);
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error(), "Cambio local desconocido.");
  }
  EXPECT_TRUE(api_paths().empty());
  EXPECT_EQ(outbox().size(), 2u);
  EXPECT_FALSE(outbox()[0].blocked);
}

// A run that stops without a fetch (here at a change it cannot send) folds what the service
// accepted before into the snapshot.
TEST_F(SyncEngine, ARunStoppedAfterAcceptancesFoldsThem) {
  queued("a", "rename", "PL-1", Json{{"name", "Aceptada"}});
  queued("b", "Rename", "PL-1", Json{{"name", "X"}});
  auto view = sync_outbox(app, session, false);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error(), "Cambio local desconocido.");
  auto store = open_store();
  EXPECT_TRUE(read_acknowledged(store).value().empty());
  EXPECT_EQ(playlist(read_snapshot(store).value().value(), "PL-1")["name"], "Aceptada");
  ASSERT_EQ(outbox().size(), 1u);
  EXPECT_EQ(outbox()[0].operation.id, "b");
}

TEST_F(SyncEngine, SignOutDuringARequestRecordsNothing) {
  queue_three_edits();
  auto gate = service.gate();
  routes->hold_requests(Routes::kCreatePath, gate);
  Result<Json> outcome = fail("not run");
  std::thread run([&] { outcome = sync_outbox(app, session, false); });
  EXPECT_TRUE(gate->wait_for_arrivals(1));
  {
    auto held = lock_session(session);
    ASSERT_TRUE(held);
    held->signed_in().reset();
  }
  gate->open();
  run.join();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Inicia sesión nuevamente.");
  const auto entries = outbox();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_FALSE(entries[0].blocked);
  auto store = open_store();
  EXPECT_FALSE(read_sync_error(store).value());
}

// The stored copies of the library as bytes: sealed under a fresh nonce at every write, so equal
// bytes mean nothing was written.
struct StoredCopies {
  Bytes snapshot;
  Bytes offline;
  bool operator==(const StoredCopies&) const = default;
};

TEST_F(SyncEngine, AnUnchangedLibraryIsNeitherStoredNorPublishedAgain) {
  const auto stored = [&] {
    auto store = open_store();
    const auto offline = offline_folder(app, account.email).value();
    return StoredCopies{read_single_blob(store, "SELECT data FROM snapshot WHERE id=1").value().value(),
                        read_whole_file(offline / "home.enc").value_or(Bytes{})};
  };
  // A run that fetches: the stored snapshot and the offline copy are the service's reply now.
  queued("a", "rename", "PL-1", Json{{"name", "Primera"}});
  auto first = sync_outbox_shared(app, session, false);
  ASSERT_TRUE(first) << first.error();
  const StoredCopies fetched = stored();
  ASSERT_FALSE(fetched.offline.empty());

  // The same record again, with a sync error left over and nothing queued: nothing is written
  // but the error's removal, and the answer is the view answered before.
  {
    auto store = open_store();
    ASSERT_TRUE(record_sync_error(store, std::nullopt, "Antes"));
  }
  auto again = sync_outbox_shared(app, session, false);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(stored(), fetched);
  EXPECT_EQ((**again)["sync"], Json::parse(R"({"pending":0,"blocked":false,"message":null})"));
  EXPECT_EQ(**again, **first);
  {
    auto store = open_store();
    EXPECT_FALSE(read_sync_error(store).value());
  }
  // Nothing changed at all: the session's view itself is the answer.
  auto quiet = sync_outbox_shared(app, session, false);
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_EQ(quiet->get(), again->get());
  EXPECT_EQ(current_session(session)->home, **quiet);
  EXPECT_EQ(api_paths().back(), Routes::kHomePath);
  EXPECT_EQ(stored(), fetched);
  // A retry with nothing to unblock writes nothing either, so the kept view is not read back.
  auto retried = sync_outbox_shared(app, session, true);
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(retried->get(), quiet->get());

  // The service took a change whose record it then sends unchanged: the acknowledged change
  // must not outlive the fetch, so the record is stored as usual and the view is the service's.
  routes->script_next(Routes::kManagePath, ScriptedReply::json({{"ok", true}}));
  manage_playlist(app, session, "PL-1", "rename", "Nunca guardada").value();
  auto unchanged_service = sync_outbox_shared(app, session, false);
  ASSERT_TRUE(unchanged_service) << unchanged_service.error();
  EXPECT_EQ(playlist(**unchanged_service, "PL-1")["name"], "Primera");
  {
    auto store = open_store();
    EXPECT_TRUE(read_acknowledged(store).value().empty());
    EXPECT_EQ(playlist(read_snapshot(store).value().value(), "PL-1")["name"], "Primera");
  }
  const StoredCopies restored = stored();
  EXPECT_NE(restored.snapshot, fetched.snapshot);
  EXPECT_EQ(restored.offline, fetched.offline);  // the same text as before

  // A record changed on the service: stored, sealed anew, and shown.
  Json changed = service_home();
  changed["display_name"] = "Otro nombre";
  routes->set_home(account.email, changed);
  auto fresh = sync_outbox_shared(app, session, false);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ((**fresh)["display_name"], "Otro nombre");
  const StoredCopies rewritten = stored();
  EXPECT_NE(rewritten.snapshot, restored.snapshot);
  EXPECT_NE(rewritten.offline, restored.offline);
  auto store = open_store();
  EXPECT_EQ(read_snapshot(store).value().value()["display_name"], "Otro nombre");
  EXPECT_EQ(open_offline_home(app, account.email, account.key).value()["display_name"], "Otro nombre");
}

TEST_F(SyncEngine, OneRunAtATime) {
  queue_three_edits();
  auto gate = service.gate();
  routes->hold_requests(Routes::kCreatePath, gate);
  Result<Json> first = fail("not run");
  std::thread run([&] { first = sync_outbox(app, session, false); });
  EXPECT_TRUE(gate->wait_for_arrivals(1));

  EXPECT_TRUE(workspace_sync_running());
  const std::size_t token_requests = service.requests_to(FakeIdentityRoutes::kTokenPath).size();
  auto second = sync_outbox(app, session, true);
  EXPECT_TRUE(second) << second.error();
  if (second) {
    EXPECT_EQ((*second)["sync"]["pending"], 3);  // the store's current view
  }
  EXPECT_EQ(service.requests_to(FakeIdentityRoutes::kTokenPath).size(), token_requests);
  EXPECT_EQ(discard_sync_change(app, session).error(), "Espera a que termine la sincronización.");

  gate->open();
  run.join();
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(workspace_sync_running());
  EXPECT_EQ(service.requests_to(Routes::kCreatePath).size(), 1u);
  EXPECT_TRUE(discard_sync_change(app, session));
}

}  // namespace
}  // namespace tambolin::testing
