/*
 * Runs playlist downloads against a scripted local media service and checks what they leave
 * behind: sealed audio, manifests, index entries, progress events and error texts. A run works out
 * the items from session.home, lists the playlist in the index, fetches what is not already whole
 * on disk and seals it under the session key. The tests read the result back through open_item,
 * the offline status, the responder and the audio URL sources, which have to agree. Tests about
 * overlapping work hold the media replies at a gate, wait for one request to arrive, act, and open
 * the gate before collecting the run.
 */
#include "offline_library/playlist_download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <set>

#include "account/device_id.h"
#include "audio_serving/audio_urls.h"
#include "audio_serving/offline_audio_responder.h"
#include "library/offline_home.h"
#include "offline_library/offline_item_set.h"
#include "offline_library/offline_status.h"
#include "core/aes_gcm.h"
#include "support/gate.h"
#include "offline_fixture.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;
using testing::FakeMediaRoutes;
using testing::ScriptedReply;

class PlaylistDownload : public ::testing::Test, protected testing::OfflineFixture {
 protected:
  PlaylistDownload() {
    // PL-A mixes in entries that must drop out: a repeated TR-1, a LOCAL-W item and PAD-X, which
    // the home's own pad list does not hold. What remains is TR-1, TR-2 and PAD-1, hence the count
    // of 3 throughout. PL-EMPTY holds a local item alone, so it has nothing to download.
    session.home = testing::home_with(
        {testing::playlist("PL-A", {"TR-1", "LOCAL-W-" + std::string(64, 'a'), "TR-2", "TR-1"}, {"PAD-1", "PAD-X"}),
         testing::playlist("PL-B", {"TR-2"}), testing::playlist("PL-EMPTY", {"LOCAL-W-" + std::string(64, 'b')})},
        {"PAD-1"});
    media.set_item_size("TR-1", kAudioChunkSize + 1);  // two chunks, the second of one byte
    // Two full chunks of 1,048,576 bytes make 2,097,152, which leaves 402,848 bytes for the third.
    media.set_item_size("TR-2", 2'500'000);            // three chunks
    media.set_item_size("PAD-1", 500);
  }

  // Media route whose replies wait at `gate`: ten bytes for any item.
  void hold_media_at(const std::shared_ptr<testing::Gate>& gate) {
    // The handler takes its own share of the gate, so the gate outlives the caller's pointer.
    // Replies are ten bytes whatever size the constructor set, so tests that use this route check
    // status and index rather than comparing with media.bytes_of.
    service.route("GET", FakeMediaRoutes::kStreamPath, [gate](const testing::HttpRequest& request) {
      gate->pass();
      // Everything after "item_id=" is taken as the id, which holds as long as that is the sole
      // query parameter.
      const std::string id = request.query.substr(std::string("item_id=").size());
      ScriptedReply reply;
      reply.status = 206;
      reply.headers = {{"Content-Range", "bytes 0-9/10"}, {"Content-Type", "audio/mpeg"}};
      reply.body = FakeMediaRoutes::deterministic_bytes(id, 10);
      return reply;
    });
  }

  // The range text goes out exactly as given, so malformed values can be tested. Passing nullopt
  // for the type leaves the header out altogether, which is a different case from a type that is
  // refused.
  static ScriptedReply partial(const std::string& content_range, std::string body,
                               std::optional<std::string> content_type = "audio/mpeg") {
    ScriptedReply reply;
    reply.status = 206;
    reply.headers = {{"Content-Range", content_range}};
    if (content_type) reply.headers.emplace_back("Content-Type", *content_type);
    reply.body = std::move(body);
    return reply;
  }
};

TEST_F(PlaylistDownload, DownloadsTwoTracksAndAPadSealedWithProgressAndIndex) {
  const auto result = run_playlist_download(app, session, "PL-A");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->to_json(), (Json{{"ok", true}, {"count", 3}}));

  for (const std::string id : {"TR-1", "TR-2", "PAD-1"}) {
    EXPECT_TRUE(is_item_downloaded(folder(), id, session.key)) << id;
    EXPECT_EQ(open_item(id), media.bytes_of(id)) << id;
    EXPECT_FALSE(fs::exists(offline_part_path(folder(), id))) << id;
    EXPECT_TRUE(is_private_to_user(offline_audio_path(folder(), id)));
  }
  // Sealing adds a 16-byte tag to each chunk: 1,048,577 + 2 × 16 = 1,048,609 here, and 2,500,000 +
  // 3 × 16 = 2,500,048 for TR-2. The manifest's length below stays the plain size.
  EXPECT_EQ(fs::file_size(offline_audio_path(folder(), "TR-1")), 1'048'609u);
  EXPECT_EQ(fs::file_size(offline_audio_path(folder(), "TR-2")), 2'500'048u);
  const auto manifest = parse_manifest(read_file(offline_manifest_path(folder(), "TR-2")));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->length, 2'500'000u);
  EXPECT_EQ(manifest->mime, "audio/mpeg");
  EXPECT_EQ(manifest->nonces.size(), 3u);
  // AES-GCM loses its protection when a nonce repeats under one key, and the chunks of an item
  // share the key.
  EXPECT_NE(manifest->nonces[0], manifest->nonces[1]) << "every chunk has its own nonce";

  // Tracks come first in playlist order, then pads. The text is compared byte for byte, so a
  // change of layout or order shows here.
  EXPECT_EQ(read_file(folder() / "index.json"), R"({"playlists":{"PL-A":["TR-1","TR-2","PAD-1"]}})");

  // The media requests: the whole item, with the token and this PC's headers.
  const auto requests = media.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("Authorization"), "Bearer token-123");
    EXPECT_EQ(request.header("X-Tambolin-Device"), *load_device_id(app));
    EXPECT_EQ(request.header("X-Tambolin-Platform"), "windows");
    EXPECT_EQ(request.header("Range"), "bytes=0-");
  }

  // Events: per item a start, its chunks with growing bytes, a finish; the end shape last.
  const auto payloads = events->payloads("offline-progress");
  ASSERT_FALSE(payloads.empty());
  EXPECT_EQ(payloads.back(), (Json{{"completed", 3}, {"total", 3}}));
  std::map<std::string, std::vector<Json>> per_item;
  // The loop stops one short because the end event has no item_id. Grouping by item keeps the
  // checks independent of how the events of different items interleave.
  for (std::size_t i = 0; i + 1 < payloads.size(); ++i) {
    per_item[payloads[i].at("item_id").get<std::string>()].push_back(payloads[i]);
  }
  const std::map<std::string, std::vector<std::uint64_t>> chunk_bytes{
      {"TR-1", {1'048'576, 1'048'577}}, {"TR-2", {1'048'576, 2'097'152, 2'500'000}}, {"PAD-1", {500}}};
  std::set<std::uint64_t> finished_counts;
  for (const auto& [id, expected_bytes] : chunk_bytes) {
    const auto& seen = per_item[id];
    // The two extra events are the start and the finish: TR-2 has three chunks, so five events.
    ASSERT_EQ(seen.size(), expected_bytes.size() + 2) << id;
    EXPECT_EQ(seen.front().size(), 3u) << "start event in the item shape";
    EXPECT_EQ(seen.front().at("total"), 3);
    for (std::size_t i = 0; i < expected_bytes.size(); ++i) {
      const auto& chunk = seen[i + 1];
      // Looks at key order, not just presence: "completed" comes first and "size" fifth. "bytes"
      // would sort ahead of "completed", so this also requires the JSON type to keep insertion
      // order.
      EXPECT_EQ(std::vector<std::string>({chunk.begin().key(), std::next(chunk.begin(), 4).key()}),
                (std::vector<std::string>{"completed", "size"}));
      EXPECT_EQ(chunk.at("bytes"), expected_bytes[i]) << id;
      EXPECT_EQ(chunk.at("size"), expected_bytes.back()) << id;
    }
    EXPECT_EQ(seen.back().size(), 3u);
    finished_counts.insert(seen.back().at("completed").get<std::uint64_t>());
  }
  // Which item finishes first is not fixed, so the counts are compared as a set. Three items
  // yielding {1, 2, 3} also proves that no two finishes reported the same count.
  EXPECT_EQ(finished_counts, (std::set<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(per_item["TR-1"].front().at("completed"), 0);
}

// The first run fetches TR-2, so the second needs just TR-1 and PAD-1: 1 + 2 = 3 requests. The
// result still counts three items, because it describes the playlist and not the work done.
TEST_F(PlaylistDownload, ItemsAlreadyHereAreNotFetchedAgainButStillListed) {
  ASSERT_TRUE(run_playlist_download(app, session, "PL-B"));
  const auto before = events->payloads("offline-progress").size();

  const auto result = run_playlist_download(app, session, "PL-A");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->count, 3u);
  EXPECT_EQ(media.requests().size(), 3u) << "TR-2 came with PL-B";
  const auto payloads = events->payloads("offline-progress");
  // Index `before` is the first event of the second run, since the list keeps growing across runs.
  EXPECT_EQ(payloads[before].at("completed"), 1) << "the counter starts at the items already here";

  // Everything here: no worker, only the end event.
  const auto again = events->payloads("offline-progress").size();
  ASSERT_TRUE(run_playlist_download(app, session, "PL-A"));
  EXPECT_EQ(media.requests().size(), 3u);
  const auto last = events->payloads("offline-progress");
  ASSERT_EQ(last.size(), again + 1);
  EXPECT_EQ(last.back(), (Json{{"completed", 3}, {"total", 3}}));
  EXPECT_EQ(*read_offline_index(folder()),
            (OfflineIndex{{{"PL-A", {"TR-1", "TR-2", "PAD-1"}}, {"PL-B", {"TR-2"}}}}));
}

TEST_F(PlaylistDownload, RefusalsBeforeAnyWork) {
  // Each copy of the session lacks one thing, so the expected text identifies which check refused
  // it.
  SignedInSession offline = session;
  offline.id_token.reset();
  SignedInSession no_home = session;
  no_home.home.reset();
  SignedInSession no_playlists = session;
  no_playlists.home = Json{{"playlists", nullptr}};
  struct Case {
    const SignedInSession* who;
    std::string playlist;
    std::string text;
  };
  // The ids cover one that is too short, one that is too long at 161 characters and one with a
  // space. PL-NONE is well formed but absent from the library, and so gets a different text.
  const std::vector<Case> cases{
      {&session, "P", "Playlist inválida."},
      {&session, std::string(161, 'p'), "Playlist inválida."},
      {&session, "PL A", "Playlist inválida."},
      {&no_home, "PL-A", "Actualiza tu repertorio antes de descargar."},
      {&offline, "PL-A", "Conéctate para descargar la playlist."},
      {&no_playlists, "PL-A", "No encontramos tus playlists."},
      {&session, "PL-NONE", "La playlist no está disponible."},
      {&session, "PL-EMPTY", "Agrega una pista o pad antes de descargar."},
  };
  for (const auto& c : cases) {
    const auto result = run_playlist_download(app, *c.who, c.playlist);
    ASSERT_FALSE(result) << c.playlist;
    EXPECT_EQ(result.error(), c.text) << c.playlist;
  }
  EXPECT_TRUE(media.requests().empty());
  // A refused call must not leave an entry either; the index is written once the playlist has been
  // accepted.
  EXPECT_FALSE(fs::exists(folder() / "index.json"));
}

TEST_F(PlaylistDownload, ASecondDownloadIsRefusedWhileOneRuns) {
  auto gate = service.gate();
  hold_media_at(gate);
  auto first = std::async(std::launch::async, [&] { return run_playlist_download(app, session, "PL-B"); });
  // An arrived request proves that the first run is under way and holds the download lock. Without
  // this wait the second call could win the lock and the test would depend on timing.
  ASSERT_TRUE(gate->wait_for_arrivals(1));

  // The second call returns its refusal while the gate is still shut. If it queued behind the
  // first run instead, the test would hang here.
  const auto second = run_playlist_download(app, session, "PL-A");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Ya hay una descarga en curso.");

  gate->open();
  const auto finished = first.get();
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(finished->count, 1u);
  EXPECT_TRUE(run_playlist_download(app, session, "PL-A")) << "the lock is free again";
}

TEST_F(PlaylistDownload, AFailingItemStopsTheRunAndThePlaylistIsNotReady) {
  media.fail_item("TR-2", FakeMediaRoutes::Failure::forbidden);
  const auto result = run_playlist_download(app, session, "PL-A");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No pudimos descargar el audio (error 403).");
  EXPECT_FALSE(is_item_downloaded(folder(), "TR-2", session.key));
  EXPECT_FALSE(fs::exists(offline_part_path(folder(), "TR-2")));
  // The end event is the one shape with two fields; item events have at least three.
  EXPECT_NE(events->payloads("offline-progress").back().size(), 2u) << "no end event";
  // Listed from the start of the run: what it finished plays from this PC, and the audio URL
  // says so; the playlist is not ready while TR-2 is missing.
  EXPECT_EQ(*read_offline_index(folder()), (OfflineIndex{{{"PL-A", {"TR-1", "TR-2", "PAD-1"}}}}));
  EXPECT_EQ(playlist_offline_status(app, session, "PL-A"), Result<bool>(false));
  for (const std::string id : {"TR-1", "TR-2", "PAD-1"}) {
    // Whether TR-1 and PAD-1 finished before TR-2 failed depends on timing, so neither is assumed.
    // The rule tested is agreement: the responder serves an item, and the URL source offers it as
    // local, exactly when it counts as downloaded.
    const bool here = is_item_downloaded(folder(), id, session.key);
    EXPECT_EQ(serve_offline_item(app, session, id, std::nullopt).has_value(), here) << id;
    EXPECT_EQ(program_audio_url_sources().item_is_offline(app, session, id), here) << id;
  }

  // The next run fetches only what is missing.
  media.clear_failure("TR-2");
  // Counted from the disk for the same reason: at least TR-2 is missing, perhaps others too.
  std::size_t missing = 0;
  for (const std::string id : {"TR-1", "TR-2", "PAD-1"}) missing += is_item_downloaded(folder(), id, session.key) ? 0u : 1u;
  const auto fetched_before = media.requests().size();
  ASSERT_TRUE(run_playlist_download(app, session, "PL-A"));
  EXPECT_EQ(media.requests().size() - fetched_before, missing);
  EXPECT_EQ(open_item("TR-2"), media.bytes_of("TR-2"));
}

TEST_F(PlaylistDownload, ReplyHeadsAndBodiesThatAreRefused) {
  // A playlist of one item means one request per run, so each scripted reply meets the run it was
  // written for.
  session.home = testing::home_with({testing::playlist("PL-1", {"TR-9"})}, {});
  const std::string ten = "0123456789";
  struct Case {
    ScriptedReply reply;
    std::string text;
  };
  ScriptedReply whole;
  whole.status = 200;
  whole.headers = {{"Content-Type", "audio/mpeg"}};
  whole.body = ten;
  // Each reply departs from an acceptable one in the head or the body. The range unit and the
  // media type are matched case-sensitively, a total of "*" or "1x" is no size, and 524,288,001 is
  // one byte above 500 MiB. The 100-byte body matches its own range but not the stated total of
  // 1000, so it is incomplete. A bare application/octet-stream is accepted, yet the same type with
  // a parameter is not.
  const std::vector<Case> cases{
      {whole, "No pudimos descargar el audio (error 200)."},
      {partial("bytes 0-99/*", ten), "El tamaño del audio no es válido."},
      {partial("bytes 100-199/1000", ten), "El servidor no inició el audio desde el principio."},
      {partial("Bytes 0-9/10", ten), "El servidor no inició el audio desde el principio."},
      {partial("bytes 0-9/0", ""), "El audio excede el tamaño permitido para offline."},
      {partial("bytes 0-9/524288001", ten), "El audio excede el tamaño permitido para offline."},
      {partial("bytes 0-9/1x", ten), "El tamaño del audio no es válido."},
      {partial("bytes 0-99/1000", std::string(100, 'x')), "La descarga quedó incompleta."},
      {partial("bytes 0-9/10", ten, "Audio/mpeg"), "El servidor no entregó un archivo de audio."},
      {partial("bytes 0-9/10", ten, "text/html"), "El servidor no entregó un archivo de audio."},
      {partial("bytes 0-9/10", ten, "application/octet-stream; charset=x"),
       "El servidor no entregó un archivo de audio."},
  };
  ScriptedReply no_range = partial("", ten);
  // Replacing the headers removes Content-Range entirely; an empty value would be a different
  // case.
  no_range.headers = {{"Content-Type", "audio/mpeg"}};
  for (const auto& c : cases) {
    media.script_next(c.reply);
    const auto result = run_playlist_download(app, session, "PL-1");
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error(), c.text);
    EXPECT_FALSE(fs::exists(offline_part_path(folder(), "TR-9"))) << c.text;
    EXPECT_FALSE(fs::exists(offline_audio_path(folder(), "TR-9"))) << c.text;
  }
  media.script_next(no_range);
  EXPECT_EQ(run_playlist_download(app, session, "PL-1").error(), "El servidor no indicó el tamaño del audio.");
}

TEST_F(PlaylistDownload, AcceptedHeadsAndTheStoredType) {
  session.home = testing::home_with({testing::playlist("PL-1", {"TR-9"})}, {});
  struct Case {
    ScriptedReply reply;
    std::string stored;
    std::string mime;
  };
  // What is tolerated: a plus sign before the total, bytes beyond the stated size, which are cut
  // off so that "0123456789-and-more" is stored as ten bytes, and a missing type, which is stored
  // as audio/mpeg. A type with parameters is kept whole, because the manifest's mime is what was
  // received.
  const std::vector<Case> cases{
      {partial("bytes 0-9/+10", "0123456789"), "0123456789", "audio/mpeg"},
      {partial("bytes 0-9/10", "0123456789-and-more", std::nullopt), "0123456789", "audio/mpeg"},
      {partial("bytes 0-4/5", "abcde", "audio/mp4; codecs=\"mp4a.40.2\""), "abcde", "audio/mp4; codecs=\"mp4a.40.2\""},
      {partial("bytes 0-2/3", "xyz", "application/octet-stream"), "xyz", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    // Files left from a previous case (an audio file without its manifest too) are replaced.
    fs::remove(offline_manifest_path(folder(), "TR-9"));
    media.script_next(c.reply);
    const auto result = run_playlist_download(app, session, "PL-1");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(open_item("TR-9"), c.stored);
    EXPECT_EQ(parse_manifest(read_file(offline_manifest_path(folder(), "TR-9")))->mime, c.mime);
  }
}

TEST_F(PlaylistDownload, AKillAtAnyPointLeavesNothingThatCountsAsDone) {
  ASSERT_TRUE(run_playlist_download(app, session, "PL-A"));
  // What a kill leaves: TR-1 killed while its manifest was written in place (a torn manifest
  // from before), TR-2 killed while its audio was sealed, PAD-1 killed before its manifest's
  // rename.
  const std::string manifest = read_file(offline_manifest_path(folder(), "TR-1"));
  // Cutting the text after 46 characters leaves a manifest that cannot be parsed, beside audio
  // that is still whole.
  write_file(offline_manifest_path(folder(), "TR-1"), manifest.substr(0, 46));
  fs::remove(offline_audio_path(folder(), "TR-2"));
  fs::remove(offline_manifest_path(folder(), "TR-2"));
  write_file(offline_part_path(folder(), "TR-2"), "half of the sealed audio");
  // The rename leaves PAD-1 with whole audio but no manifest under its final name. The final name
  // is what marks an item as complete.
  fs::rename(offline_manifest_path(folder(), "PAD-1"), offline_manifest_part_path(folder(), "PAD-1"));
  for (const std::string id : {"TR-1", "TR-2", "PAD-1"}) EXPECT_FALSE(is_item_downloaded(folder(), id, session.key)) << id;
  EXPECT_EQ(playlist_offline_status(app, session, "PL-A"), Result<bool>(false));

  const auto fetched_before = media.requests().size();
  ASSERT_TRUE(run_playlist_download(app, session, "PL-A"));
  // All three are fetched, PAD-1 included: a manifest left under its part name is not adopted,
  // even though it and the audio would fit together.
  EXPECT_EQ(media.requests().size() - fetched_before, 3u);
  for (const std::string id : {"TR-1", "TR-2", "PAD-1"}) {
    EXPECT_EQ(open_item(id), media.bytes_of(id)) << id;
    EXPECT_FALSE(fs::exists(offline_part_path(folder(), id))) << id;
    EXPECT_FALSE(fs::exists(offline_manifest_part_path(folder(), id))) << id;
  }
  EXPECT_EQ(playlist_offline_status(app, session, "PL-A"), Result<bool>(true));
}

TEST_F(PlaylistDownload, ItemsWhoseFilesDoNotOpenAreFetchedAgain) {
  // TR-1 sealed under an earlier library key; TR-2's audio beside the manifest of an earlier
  // copy of the same size. Both pairs agree in size, neither opens.
  const Key earlier = key_of(9);
  // Audio and manifest are consistent with each other here, so nothing but trying the session key
  // can reveal that the pair is unusable.
  store_item("TR-1", media.bytes_of("TR-1"), "audio/mpeg", &earlier);
  store_item("TR-2", media.bytes_of("TR-2"));
  auto stale = parse_manifest(read_file(offline_manifest_path(folder(), "TR-2")));
  ASSERT_TRUE(stale);
  // Flipping one bit in each nonce makes authentication fail while the length and the number of
  // nonces stay as they were, so a comparison of sizes would not notice.
  for (auto& nonce : stale->nonces) nonce[5] ^= 0x01;
  write_file(offline_manifest_path(folder(), "TR-2"), manifest_text(*stale));
  store_item("PAD-1", media.bytes_of("PAD-1"));
  write_file(folder() / "index.json", R"({"playlists":{"PL-A":["TR-1","TR-2","PAD-1"]}})");

  EXPECT_EQ(playlist_offline_status(app, session, "PL-A"), Result<bool>(false));
  const auto& urls = program_audio_url_sources();
  for (const std::string id : {"TR-1", "TR-2"}) {
    EXPECT_FALSE(serve_offline_item(app, session, id, std::nullopt)) << id;
    EXPECT_FALSE(urls.item_is_offline(app, session, id)) << id << " offered as local, refused when played";
  }
  // PAD-1 is the control: with the same index and a pair that opens, it is offered, so the
  // refusals above come from the files and not from the setup.
  EXPECT_TRUE(urls.item_is_offline(app, session, "PAD-1"));

  ASSERT_TRUE(run_playlist_download(app, session, "PL-A"));
  EXPECT_EQ(media.requests().size(), 2u) << "only the two that do not open";
  for (const std::string id : {"TR-1", "TR-2", "PAD-1"}) {
    EXPECT_TRUE(open_item(id) == media.bytes_of(id)) << id;
    EXPECT_TRUE(urls.item_is_offline(app, session, id)) << id;
  }
  EXPECT_EQ(playlist_offline_status(app, session, "PL-A"), Result<bool>(true));
}

TEST_F(PlaylistDownload, LeftoversOfAnotherItemGoAtTheNextDownload) {
  // TR-OLD belongs to no playlist in this library, so the cleanup has to search the folder for
  // part files rather than go through the items being downloaded.
  write_file(offline_part_path(folder(), "TR-OLD"), "left by a killed download");
  write_file(offline_manifest_part_path(folder(), "TR-OLD"), "{\"len");
  ASSERT_TRUE(run_playlist_download(app, session, "PL-B"));
  EXPECT_FALSE(fs::exists(offline_part_path(folder(), "TR-OLD")));
  EXPECT_FALSE(fs::exists(offline_manifest_part_path(folder(), "TR-OLD")));
}

TEST_F(PlaylistDownload, AnItemEndsWithItsStatedSizeWhenTheServiceStallsAfterIt) {
  session.home = testing::home_with({testing::playlist("PL-1", {"TR-9"})}, {});
  // The head promises more body than the stated size, the stated bytes come, then silence.
  ScriptedReply stalled = ScriptedReply::head_then_stall(206, "0123456789", 1000);
  stalled.headers = {{"Content-Range", "bytes 0-9/10"}, {"Content-Type", "audio/mpeg"}};
  media.script_next(stalled);
  // With the usual 600-second limit the item would wait for it without the fix.
  auto run = std::async(std::launch::async, [&] { return run_playlist_download(app, session, "PL-1"); });
  // The bound has to be well under the usual limit, or a run that waited for the extra bytes would
  // simply look slow.
  if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // A future from std::async blocks in its destructor until the work ends, so returning through
    // FAIL() with the request still open would hang.
    service.stop();  // lets the stalled request end so the test can finish
    FAIL() << "the item waited for bytes beyond its stated size";
  }
  const auto result = run.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(open_item("TR-9"), "0123456789");
  EXPECT_TRUE(is_item_downloaded(folder(), "TR-9", session.key));
  // The download lock is free again at once.
  media.script_next(partial("bytes 0-9/10", "0123456789"));
  // TR-9 is whole by now, so this run has nothing to fetch and its success shows that the lock was
  // released.
  EXPECT_TRUE(run_playlist_download(app, session, "PL-1"));
}

TEST_F(PlaylistDownload, ATokenWithControlCharactersIsNeverSent) {
  // A line break inside the token would end the Authorization header and begin another one. The
  // string with the NUL is built with its length, 6, because the literal alone would stop at the
  // NUL. The error is the same text as for a failed connection, so the empty request list is what
  // proves nothing was sent.
  const std::vector<std::string> tokens{"tok\r\nX-Injected: yes", "tok\nX-Injected: yes", std::string("tok\0en", 6),
                                        "tok\x01"};
  for (const auto& token : tokens) {
    session.id_token = token;
    const auto result = run_playlist_download(app, session, "PL-B");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Se interrumpió la descarga. Revisa tu conexión.");
  }
  EXPECT_TRUE(media.requests().empty()) << "no request left this PC";
}

TEST_F(PlaylistDownload, ARemovalDuringADownloadKeepsWhatTheDownloadWillList) {
  ASSERT_TRUE(run_playlist_download(app, session, "PL-B"));  // TR-2, listed by PL-B only
  auto gate = std::make_shared<testing::Gate>();
  hold_media_at(gate);
  auto run = std::async(std::launch::async, [&] { return run_playlist_download(app, session, "PL-A"); });
  ASSERT_TRUE(gate->wait_for_arrivals(1));

  // PL-B goes while PL-A, which also holds TR-2, is downloading.
  ASSERT_TRUE(remove_offline_copy(app, session, "PL-B"));
  // No entry but PL-B's listed TR-2 before this run, so it survives because of PL-A's claim. PL-A
  // found it on disk and will not fetch it; deleting it would leave the finished playlist
  // incomplete.
  EXPECT_TRUE(is_item_downloaded(folder(), "TR-2", session.key)) << "PL-A's download lists it";
  // The entry names TR-1 and PAD-1 although their replies are still held: the list is written at
  // the start of a run, and readiness is judged from the files.
  EXPECT_EQ(*read_offline_index(folder()), (OfflineIndex{{{"PL-A", {"TR-1", "TR-2", "PAD-1"}}}}));

  gate->open();
  ASSERT_TRUE(run.get());
  EXPECT_EQ(*read_offline_index(folder()), (OfflineIndex{{{"PL-A", {"TR-1", "TR-2", "PAD-1"}}}}));
  EXPECT_EQ(playlist_offline_status(app, session, "PL-A"), Result<bool>(true));
  EXPECT_EQ(playlist_offline_status(app, session, "PL-B"), Result<bool>(false));
}

TEST_F(PlaylistDownload, SavingTheHomeCopyNeverClearsTheFolderUnderADownload) {
  ASSERT_TRUE(run_playlist_download(app, session, "PL-B"));
  // A home copy of another key: a save with this session's key would clear the folder.
  const auto foreign = seal(key_of(99), as_bytes(std::string("{}")));
  ASSERT_TRUE(foreign);
  write_file(folder() / "home.enc", to_string(*foreign));

  auto gate = std::make_shared<testing::Gate>();
  hold_media_at(gate);
  auto run = std::async(std::launch::async, [&] { return run_playlist_download(app, session, "PL-A"); });
  ASSERT_TRUE(gate->wait_for_arrivals(1));
  // While a download runs, the save refuses instead of clearing. Clearing now would delete TR-2,
  // which the run counts as already here, and the index entry it has written.
  EXPECT_EQ(save_offline_home(app, session, Json::object()).error(), "No pudimos actualizar la biblioteca offline.");
  EXPECT_TRUE(is_item_downloaded(folder(), "TR-2", session.key));
  EXPECT_EQ(read_file(folder() / "home.enc"), to_string(*foreign)) << "the copy waits for the next save";
  gate->open();
  ASSERT_TRUE(run.get());
  EXPECT_EQ(playlist_offline_status(app, session, "PL-A"), Result<bool>(true));

  // After the download the next save clears as before.
  ASSERT_TRUE(save_offline_home(app, session, Json::object()));
  EXPECT_FALSE(is_item_downloaded(folder(), "TR-2", session.key));
  EXPECT_FALSE(fs::exists(folder() / "index.json"));
}

TEST_F(PlaylistDownload, AStalledBodyEndsAtTheTimeLimit) {
  session.home = testing::home_with({testing::playlist("PL-1", {"TR-9"})}, {});
  // Three of the ten promised bytes arrive and then nothing, so the time limit is what ends the
  // item. The short limits passed below keep the test to seconds.
  ScriptedReply stalled = ScriptedReply::head_then_stall(206, "abc", 10);
  stalled.headers = {{"Content-Range", "bytes 0-9/10"}, {"Content-Type", "audio/mpeg"}};
  media.script_next(stalled);
  const auto result = run_playlist_download(app, session, "PL-1",
                                            MediaLimits{std::chrono::milliseconds(2000), std::chrono::milliseconds(300)});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "La descarga quedó incompleta.");
  EXPECT_FALSE(fs::exists(offline_part_path(folder(), "TR-9")));

  // Nothing listens on this port, so the request fails before any reply head. That gives the
  // connection text, while a body that breaks off after a valid head is reported as incomplete.
  app.settings.api_base = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/api";
  EXPECT_EQ(run_playlist_download(app, session, "PL-1").error(), "Se interrumpió la descarga. Revisa tu conexión.");
}

}  // namespace
}  // namespace tambolin
