/*
 * Two routes into audio request handling are tested: a direct call to handle_audio_request with a
 * recording double in place of the offline library, and the handler built by
 * make_audio_scheme_handler, which answers through a responder from another thread. The cases pin
 * the order of decisions: calling view, preflight, method, path, session, then the imported copy
 * for local ids or the offline responder for other ids. The fixture shares one session and account
 * between its helpers, and a test has to sign in before any item can be served.
 */
#include "audio_serving/audio_scheme_handler.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "library/account_folders.h"
#include "offline_library/offline_library_files.h"
#include "core/aes_gcm.h"
#include "imported_track_fixture.h"
#include "support/gate.h"

namespace tambolin {
namespace {

using testing::ImportedTrackFixture;
using testing::local_id_of;

// Refusals and plain 404s must equal this whole list, so an extra or missing header fails the
// test. The allow-origin entry is what lets a page from another origin read the status of a
// refusal.
const HeaderList kStatusOnlyHeaders = {{"Cache-Control", "no-store"}, {"Access-Control-Allow-Origin", "*"}};

// Owns copies of the arguments, because the id arrives as a view that need not outlive the call.
struct OfflineCall {
  std::string item_id;
  std::optional<std::string> range;
};

class AudioRequests : public ::testing::Test, protected ImportedTrackFixture {
 protected:
  // Copies `account` into the session, so a test that changes the account must do so before
  // calling this. The lock is released on return, which leaves the session free for the request
  // that follows.
  void sign_in() {
    auto held = lock_session(session);
    ASSERT_TRUE(held);
    held->signed_in() = account;
  }

  // The offline responder double: records each call and answers `offline_answer`.
  OfflineItemResponder offline_double() {
    // The lambda captures the fixture by pointer, which is fine here because `handle` uses it only
    // within its own call.
    return [this](const AppHandle&, Session& signed_in, std::string_view id,
                  const std::optional<std::string>& range) {
      // Checks that the responder receives a session that is still readable and belongs to the
      // signed-in account.
      const auto now = current_session(signed_in);
      EXPECT_TRUE(now && now->email == account.email);
      offline_calls.push_back({std::string(id), range});
      return offline_answer;
    };
  }

  AudioResponse handle(std::string method, std::string path, HeaderList headers = {},
                       bool from_main_view = true) {
    const AudioRequest request{std::move(method), std::move(path), std::move(headers), from_main_view};
    return handle_audio_request(app, session, request, offline_double());
  }

  Session session;
  std::vector<OfflineCall> offline_calls;
  // While this stays empty, the double reports that there is no offline copy, and the request ends
  // as a 404.
  std::optional<AudioResponse> offline_answer;
};

TEST_F(AudioRequests, OtherViewsAreRefusedWhateverTheMethod) {
  sign_in();
  // From the main view these methods would get three different outcomes: an item lookup, a 204 and
  // a 405. A 403 for all of them shows that the view is checked before the method.
  for (const char* method : {"GET", "OPTIONS", "HEAD"}) {
    const auto response = handle(method, "/TRK-1", {}, false);
    EXPECT_EQ(response.status, 403) << method;
    EXPECT_EQ(response.headers, kStatusOnlyHeaders) << method;
  }
  EXPECT_TRUE(offline_calls.empty());
}

TEST_F(AudioRequests, PreflightNeedsNoSessionNorPath) {
  // Nobody is signed in, and "/" and "/../x" would be a 400 for a GET. The 204 therefore has to be
  // decided before both the path and the session are examined.
  for (const char* path : {"/", "/TRK-1", "/../x"}) {
    const auto response = handle("OPTIONS", path);
    EXPECT_EQ(response.status, 204) << path;
    EXPECT_EQ(response.headers, (HeaderList{{"Access-Control-Allow-Origin", "*"},
                                            {"Access-Control-Allow-Methods", "GET, OPTIONS"},
                                            {"Access-Control-Allow-Headers", "Range"}}));
    EXPECT_TRUE(response.body.empty());
  }
}

TEST_F(AudioRequests, RefusalsBeforeAnyResponderRuns) {
  sign_in();
  struct Case {
    const char* method;
    const char* path;
    int status;
  };
  // Methods are compared case-sensitively, so "get" is a 405. "/A" fails because one character is
  // too short for an id, and "/TRK%2D1" because the path is not percent-decoded: decoding would
  // have turned it into the valid TRK-1.
  for (const Case& c : {Case{"HEAD", "/TRK-1", 405}, Case{"get", "/TRK-1", 405}, Case{"POST", "/TRK-1", 405},
                        Case{"GET", "/", 400}, Case{"GET", "", 400}, Case{"GET", "/A", 400},
                        Case{"GET", "/TRK-1/extra", 400}, Case{"GET", "/TRK%2D1", 400},
                        Case{"GET", "/TRK.1", 400}, Case{"GET", "/../TRK-1", 400}}) {
    const auto response = handle(c.method, c.path);
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(response.headers, kStatusOnlyHeaders) << c.method << " " << c.path;
  }
  EXPECT_TRUE(offline_calls.empty());
}

TEST_F(AudioRequests, NobodySignedInOrAnUnusableSessionIs401) {
  const std::string local = local_id_of("tema");
  // A local id needs a session just as any other id does, even though its audio is an imported
  // file.
  EXPECT_EQ(handle("GET", "/" + local).status, 401);
  EXPECT_EQ(handle("GET", "/TRK-1").status, 401);

  sign_in();
  try {
    auto held = lock_session(session);
    ASSERT_TRUE(held);
    // The exception unwinds through `held` while the lock is owned, which leaves the session
    // unusable. The sign-in above succeeded, so the 401 below comes from that state and not from a
    // missing account.
    throw std::runtime_error("holder failed halfway");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(handle("GET", "/TRK-1").status, 401);
  EXPECT_TRUE(offline_calls.empty());
}

TEST_F(AudioRequests, OtherIdsGoToTheOfflineResponder) {
  sign_in();
  // No offline copy: the status-only 404.
  const auto missing = handle("GET", "///TRK-1?v=2", {{"Range", "bytes=0-"}});
  // The recorded id further down is "TRK-1": all leading slashes and the query "?v=2" are dropped
  // before the id is checked and passed on.
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.headers, kStatusOnlyHeaders);

  // An offline answer goes out unchanged.
  offline_answer = AudioResponse{206, {{"Content-Type", "audio/ogg"}}, "OggS"};
  const auto served = handle("GET", "/PAD_7");
  EXPECT_EQ(served.status, 206);
  EXPECT_EQ(served.headers, (HeaderList{{"Content-Type", "audio/ogg"}}));
  EXPECT_EQ(served.body, "OggS");

  // Must be an ASSERT, since the lines below index into the vector.
  ASSERT_EQ(offline_calls.size(), 2u);
  EXPECT_EQ(offline_calls[0].item_id, "TRK-1");
  EXPECT_EQ(offline_calls[0].range, "bytes=0-");
  EXPECT_EQ(offline_calls[1].item_id, "PAD_7");
  EXPECT_EQ(offline_calls[1].range, std::nullopt);

  // An id shaped almost like a local one (an upper-case digit) is not local.
  offline_calls.clear();
  std::string upper = local_id_of("tema");
  // One changed character is enough to leave the local form, and the id must reach the responder
  // with its case untouched.
  upper.back() = 'A';
  handle("GET", "/" + upper);
  ASSERT_EQ(offline_calls.size(), 1u);
  EXPECT_EQ(offline_calls[0].item_id, upper);
}

TEST_F(AudioRequests, RangeValueIsTheFirstOneAndOnlyWhenPrintable) {
  sign_in();
  // Header names match without regard to case but only in full, so "rAnGe" counts and "Ranges"
  // does not. The first match wins. A tab is accepted and an empty value stays an empty string,
  // while DEL, a newline or any byte of a UTF-8 "é" makes the value count as absent.
  const std::vector<std::pair<HeaderList, std::optional<std::string>>> cases = {
      {{{"rAnGe", "bytes=5-"}, {"Range", "bytes=9-"}}, "bytes=5-"},
      {{{"Range", "bytes=0-\t1"}}, "bytes=0-\t1"},
      {{{"Range", ""}}, ""},
      {{{"Range", "bytes=0-\x7f"}}, std::nullopt},
      {{{"Range", "bytes=0-\xc3\xa9"}}, std::nullopt},
      {{{"Range", "bytes=0-\n"}}, std::nullopt},
      {{{"Ranges", "bytes=0-"}}, std::nullopt},
  };
  for (const auto& [headers, expected] : cases) {
    // Cleared for each case so that entry 0 belongs to the request just made.
    offline_calls.clear();
    handle("GET", "/TRK-1", headers);
    ASSERT_EQ(offline_calls.size(), 1u);
    EXPECT_EQ(offline_calls[0].range, expected) << expected.value_or("<none>");
  }
}

TEST_F(AudioRequests, LocalIdsAreServedFromTheImportedCopy) {
  sign_in();
  const std::string id = local_id_of("tema");
  import(id, "ID3-tema-completo");

  // "ID3-" fills bytes 0 to 3, so a range starting at 4 leaves exactly "tema-completo".
  const auto ranged = handle("GET", "/" + id, {{"Range", "bytes=4-"}});
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(ranged.body, "tema-completo");

  // An unprintable Range counts as none: the answer starts at byte 0.
  const auto from_start = handle("GET", "/" + id, {{"Range", "bytes=4-\xff"}});
  EXPECT_EQ(from_start.status, 206);
  EXPECT_EQ(from_start.body, "ID3-tema-completo");

  // A local id never reaches the offline responder, known or not.
  EXPECT_EQ(handle("GET", "/" + local_id_of("nunca")).status, 404);
  EXPECT_TRUE(offline_calls.empty());
}

// Hands the one response to the test.
class PromisedResponder final : public AudioResponder {
 public:
  // Only the first answer fulfils the promise, as a second set_value would throw. Later calls are
  // still counted, so a double answer shows up in `answers()`. The count and thread id are stored
  // before set_value wakes the waiting test.
  void respond(AudioResponse response) override {
    std::lock_guard lock(mutex_);
    ++answers_;
    if (answers_ == 1) {
      thread_ = std::this_thread::get_id();
      promise_.set_value(std::move(response));
    }
  }
  // May be called once per responder, because a promise hands out its future a single time.
  std::future<AudioResponse> answer() { return promise_.get_future(); }
  int answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  std::thread::id thread() const {
    std::lock_guard lock(mutex_);
    return thread_;
  }

 private:
  // Mutable so that the const getters can lock it; the responding thread and the test thread both
  // use these fields.
  mutable std::mutex mutex_;
  int answers_ = 0;
  std::thread::id thread_;
  std::promise<AudioResponse> promise_;
};

TEST_F(AudioRequests, HandlerReturnsAtOnceAndAnswersOnceFromAnotherThread) {
  sign_in();
  testing::Gate gate;
  const AudioSchemeHandler handler = make_audio_scheme_handler(
      app, session,
      [&gate](const AppHandle&, Session&, std::string_view,
              const std::optional<std::string>&) -> std::optional<AudioResponse> {
        // If the handler ran this on the calling thread, it would block here for good, because the
        // gate is opened only after the handler has returned.
        gate.pass();  // held until the test has seen the handler return
        return AudioResponse{206, {}, "ok"};
      });

  auto responder = std::make_shared<PromisedResponder>();
  auto answer = responder->answer();
  handler(AudioRequest{"GET", "/TRK-1", {}, true}, responder);
  // Waiting for the arrival proves that the work has started, so the zero count below means "still
  // held" and not "never begun".
  ASSERT_TRUE(gate.wait_for_arrivals(1));
  EXPECT_EQ(responder->answers(), 0);
  gate.open();

  // Blocks until `respond` has run, so the thread id read below is already set.
  const AudioResponse response = answer.get();
  EXPECT_EQ(response.status, 206);
  EXPECT_EQ(response.body, "ok");
  EXPECT_EQ(responder->answers(), 1);
  EXPECT_NE(responder->thread(), std::this_thread::get_id());
}

TEST_F(AudioRequests, TheProgramsHandlerServesDownloadedItems) {
  // One downloaded playlist holding one item of a single sealed chunk.
  account.home = Json::parse(R"({"playlists":[{"id":"PL-1","tracks":[{"id":"TRK-9"}],"pads":[]}],
                                 "pad_catalog":[]})");
  // Comes after the playlists are put in the account, since the session receives a copy.
  sign_in();
  const auto folder = offline_folder(app, account.email);
  ASSERT_TRUE(folder);
  ASSERT_TRUE(write_offline_index(*folder, OfflineIndex{{{"PL-1", {"TRK-9"}}}}));
  const Nonce nonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // The item can be opened only with the same key and nonce: the key travels in the session and
  // the nonce in the manifest written below.
  const auto sealed = gcm_encrypt(account.key, nonce, as_bytes("ID3-descargado"));
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(write_private_file(offline_audio_path(*folder, "TRK-9"), *sealed, false));
  // 14 is the length of the plain audio, "ID3-" (4) plus "descargado" (10). The sealed file is 16
  // bytes longer because of the GCM tag.
  const std::string manifest = manifest_text(Manifest{14, "audio/mpeg", {nonce}});
  ASSERT_TRUE(write_private_file(offline_manifest_path(*folder, "TRK-9"), as_bytes(manifest), false));

  // Without a responder argument the handler uses the program's own offline lookup, so the files
  // written above are really read and decrypted.
  const AudioSchemeHandler handler = make_audio_scheme_handler(app, session);
  const auto request = [&](const std::string& path) {
    // Each request needs a fresh responder, as its promise can be fulfilled only once.
    auto responder = std::make_shared<PromisedResponder>();
    auto answer = responder->answer();
    handler(AudioRequest{"GET", path, {{"Range", "bytes=4-"}}, true}, responder);
    return answer.get();
  };
  const AudioResponse served = request("/TRK-9");
  EXPECT_EQ(served.status, 206);
  EXPECT_EQ(served.body, "descargado");
  // TRK-8 is neither in the index nor on disk, and ends in the same status-only 404 that the
  // double produced.
  const AudioResponse not_downloaded = request("/TRK-8");
  EXPECT_EQ(not_downloaded.status, 404);
  EXPECT_EQ(not_downloaded.headers, kStatusOnlyHeaders);
}

}  // namespace
}  // namespace tambolin
