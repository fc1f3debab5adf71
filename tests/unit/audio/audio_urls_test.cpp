/*
 * These tests check which URL the player is given for an item: the local one for imported and
 * downloaded audio, the proxy's for the rest. The first group replaces the three sources with
 * lambdas whose answers name the branch taken, so the order of the id check, session check, local
 * form and download lookup can be seen. The later tests go through the registered command and the
 * program's real sources, with a loopback bridge and sealed files in a temporary folder. That
 * bridge is installed for the whole process, so it must be in place before URLs are asked for and
 * removed afterwards.
 */
#include "audio_serving/audio_urls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/command_bodies.h"
#include "library/account_folders.h"
#include "audio_serving/audio_proxy.h"
#include "offline_library/offline_library_files.h"
#include "core/aes_gcm.h"
#include "core/sha256.h"
#include "platform/app_folders.h"
#include "platform/loopback_audio_bridge.h"
#include "platform/private_files.h"
#include "support/temp_folder.h"

namespace tambolin {
namespace {

// 8 characters of prefix plus 64 lower-case hex digits make 72, the exact length that the
// near-miss ids below depart from.
const std::string kLocal = "LOCAL-W-" + sha256_hex("tema");

// URL sources that show which branch answered: "local:<id>" or "proxy:<id>".
class AudioUrlChoice : public ::testing::Test {
 protected:
  AudioUrlChoice() {
    sources.local_url = [](std::string_view id) -> Result<std::string> {
      return "local:" + std::string(id);
    };
    // Each lookup is recorded, so a test can prove that a branch was decided without asking about
    // downloads.
    sources.item_is_offline = [this](const AppHandle&, const SignedInSession& signed_in, std::string_view id) {
      EXPECT_EQ(signed_in.email, "ana@example.com");
      offline_checks.emplace_back(id);
      return downloaded.contains(std::string(id));
    };
    // The start is appended after "@" only when one was passed, which keeps "no start" distinct
    // from a start of 0.
    sources.proxy_url = [this](const AppHandle&, Session&, std::string_view id,
                               std::optional<std::uint32_t> window_start) -> Result<std::string> {
      // The flag is read on each call, so a test can set it after the sources are built.
      if (proxy_failed) return fail("No pudimos iniciar el reproductor.");
      return "proxy:" + std::string(id) + (window_start ? "@" + std::to_string(*window_start) : "");
    };
  }

  void sign_in() {
    auto held = lock_session(session);
    ASSERT_TRUE(held);
    SignedInSession signed_in;
    signed_in.email = "ana@example.com";
    held->signed_in() = signed_in;
  }

  // Leaving out `start` is not the same as passing 0.0: the first yields a plain proxy URL, the
  // second a windowed one.
  Result<std::string> url(const std::string& id, std::optional<double> start = std::nullopt) {
    return audio_stream_url(app, session, id, sources, start);
  }

  AppHandle app;
  Session session;
  AudioUrlSources sources;
  std::set<std::string> downloaded;
  std::vector<std::string> offline_checks;
  bool proxy_failed = false;
};

TEST_F(AudioUrlChoice, BadIdsAreRefusedBeforeTheSession) {
  const std::vector<std::string> bad = {"",        "A",       std::string(161, 'a'), "TRK.1", "TRK/1",
                                        "TRK 1",   "TRK\xc3\xb1", "../x",          "TRK-1?"};
  // The signed-out pass is the telling one: a session check that came first would answer "Inicia
  // sesión nuevamente." instead. The pass that signs in must be last, because the session stays
  // signed in for the checks after the loop.
  for (const bool signed_in : {false, true}) {
    if (signed_in) sign_in();
    for (const auto& id : bad) {
      const auto answer = url(id);
      ASSERT_FALSE(answer) << id;
      EXPECT_EQ(answer.error(), "Pista inválida.") << id;
    }
  }
  // Both ends of the accepted length, 160 and 2 characters; the list above holds their refused
  // neighbours, 161 and 1.
  EXPECT_TRUE(url(std::string(160, 'a')));
  EXPECT_TRUE(url("ab"));
}

TEST_F(AudioUrlChoice, SignedOutEveryValidIdIsRefused) {
  for (const std::string& id : {kLocal, std::string("TRK-1")}) {
    const auto answer = url(id);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Inicia sesión nuevamente.");
  }
  // The session is refused before any download lookup is made.
  EXPECT_TRUE(offline_checks.empty());
}

TEST_F(AudioUrlChoice, LocalThenDownloadedThenProxy) {
  sign_in();
  std::string upper = kLocal;
  // An upper-case digit breaks the local form, so this id can get a local URL only through the
  // download lookup.
  upper.back() = 'F';
  // 71 characters, one short of a local id; the next one has 73. Both are still valid ids, so they
  // go on to the proxy and are not refused.
  const std::string short_local = kLocal.substr(0, 71);
  const std::string long_local = kLocal + "0";
  downloaded = {"PAD-2", upper};

  struct Case {
    std::string id;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {kLocal, "local:" + kLocal},            // never imported here: still the local URL
      {"PAD-2", "local:PAD-2"},               // downloaded
      {"TRK-1", "proxy:TRK-1"},               // neither
      {upper, "local:" + upper},              // not local, but downloaded
      {short_local, "proxy:" + short_local},  // not local, not downloaded
      {long_local, "proxy:" + long_local},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url(c.id), c.expected) << c.id;
  }
  // A local id is answered without looking for a download.
  EXPECT_EQ(std::count(offline_checks.begin(), offline_checks.end(), kLocal), 0);
}

TEST_F(AudioUrlChoice, AStartReachesOnlyTheProxyInMillionths) {
  sign_in();
  downloaded = {"PAD-2"};
  // Audio this PC holds is read at the disk's pace: its plain URL, whatever the start.
  EXPECT_EQ(url(kLocal, 0.5), "local:" + kLocal);
  EXPECT_EQ(url("PAD-2", 0.5), "local:PAD-2");
  // The fraction is multiplied by 1,000,000 and cut, not rounded: 0.1234567 gives 123456.7 and so
  // 123456. Cutting also keeps 0.9999999 at 999999, where rounding would reach 1000000, the very
  // end of the item.
  const std::pair<double, const char*> cases[] = {
      {0.0, "proxy:TRK-1@0"},           {0.5, "proxy:TRK-1@500000"}, {0.1234567, "proxy:TRK-1@123456"},
      {0.9999999, "proxy:TRK-1@999999"}, {1e-9, "proxy:TRK-1@0"},
  };
  for (const auto& [start, expected] : cases) EXPECT_EQ(url("TRK-1", start), expected) << start;
  EXPECT_EQ(url("TRK-1"), "proxy:TRK-1");
  // Checked like any other call first.
  const auto bad = url("x", 0.5);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Pista inválida.");
}

TEST_F(AudioUrlChoice, FailedProxyLeavesLocalAndDownloadedItemsPlayable) {
  sign_in();
  proxy_failed = true;
  downloaded = {"PAD-2"};
  EXPECT_EQ(url(kLocal), "local:" + kLocal);
  EXPECT_EQ(url("PAD-2"), "local:PAD-2");
  // Asked twice to show that a failure is reported again on the next call, with the same message.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto answer = url("TRK-1");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "No pudimos iniciar el reproductor.");
  }
}

TEST(AudioStreamUrlCommand, IsRegisteredAndReadsItsItemId) {
  // `find` returns a pointer, which is null for an unregistered name, so this must be asserted
  // before the call below.
  const CommandBody* body = program_command_bodies().find("audio_stream_url");
  ASSERT_NE(body, nullptr);
  AppHandle app;
  Session session;
  DecodedArgs args;
  // An explicit "no value" for the start must be accepted; the command still gets as far as
  // judging the id.
  args.set("startFraction", NoValue{});
  args.set("itemId", std::string("x"));
  const auto bad = (*body)(app, session, args);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Pista inválida.");
  // Replaces the earlier "x". The error moves on to the session, which shows that the command
  // really reads this argument.
  args.set("itemId", std::string("TRK-1"));
  const auto signed_out = (*body)(app, session, args);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), "Inicia sesión nuevamente.");
}

TEST(ProgramAudioUrls, BridgeForImportsAndDownloadsProxyForTheRest) {
  // The process-wide proxy keeps a reference to the session of its first caller.
  static Session session;
  testing::TempFolder temp;
  AppHandle app;
  app.folders = std::make_shared<FixedAppFolders>(temp.path() / "data");
  {
    // Signed in without a connection: no identity token.
    auto held = lock_session(session);
    ASSERT_TRUE(held);
    SignedInSession signed_in;
    signed_in.email = "ana@example.com";
    // All three tracks are in the account's playlist, so what separates them below is only what
    // the index and the folder hold.
    const Json tracks = Json::array({Json{{"id", "PAD-2"}}, Json{{"id", "TRK-2"}}, Json{{"id", "PAD-3"}}});
    signed_in.home = Json{{"playlists", Json::array({Json{{"id", "PL-1"}, {"tracks", tracks}}})}};
    held->signed_in() = signed_in;
  }
  auto bridge = std::make_shared<LoopbackAudioBridge>(
      [](AudioRequest, std::shared_ptr<AudioResponder> responder) { responder->respond(AudioResponse{}); });
  // Has to happen before the first URL is requested, since the local URLs are compared with this
  // bridge's own.
  install_loopback_audio_bridge(bridge);
  const auto& program = program_audio_url_sources();
  const auto url = [&](const std::string& id) { return audio_stream_url(app, session, id, program); };

  const auto folder = offline_folder(app, "ana@example.com");
  ASSERT_TRUE(folder);
  // One-byte items: a manifest of one chunk and its 17-byte file, sealed under the session's
  // key. PAD-3 is whole too, but no downloaded playlist lists it, so the responder refuses it.
  const auto sealed = gcm_encrypt(Key{}, Nonce{}, as_bytes(std::string("x")));
  ASSERT_TRUE(sealed);
  for (const std::string id : {"PAD-2", "PAD-3"}) {
    ASSERT_TRUE(write_item_manifest(*folder, id, Manifest{1, "audio/mpeg", {Nonce{}}}));
    ASSERT_TRUE(write_private_file(offline_audio_path(*folder, id), *sealed, false));
  }
  // Only the manifest: not downloaded.
  ASSERT_TRUE(write_private_file(offline_manifest_path(*folder, "TRK-2"), as_bytes("{}"), false));
  // TRK-2 is listed although its audio file is absent, which isolates the file check. PAD-3 is the
  // reverse: complete on disk but not listed.
  ASSERT_TRUE(write_offline_index(*folder, OfflineIndex{{{"PL-1", {"PAD-2", "TRK-2"}}}}));

  // Nothing was imported under this id; its form alone is enough for a bridge URL.
  EXPECT_EQ(url(kLocal), bridge->url_for(kLocal));
  EXPECT_EQ(url("PAD-2"), bridge->url_for("PAD-2"));
  // Asserted first because the next check dereferences the result.
  ASSERT_TRUE(url("PAD-2"));
  EXPECT_TRUE(url("PAD-2")->starts_with("http://127.0.0.1:" + std::to_string(bridge->port()) + "/" +
                                        bridge->token() + "/"));
  // Three separate reasons to fall back to the proxy: TRK-1 has no files, TRK-2 lacks its audio,
  // and PAD-3 is missing from the index.
  for (const std::string id : {"TRK-1", "TRK-2", "PAD-3"}) {
    const auto proxied = url(id);
    ASSERT_TRUE(proxied) << proxied.error();
    // Comparing two calls also requires the proxy to give the same URL each time for one id and
    // session.
    EXPECT_EQ(proxied, audio_proxy_url(app, session, id)) << id;
  }

  // A windowed source of the proxy; a downloaded item's own URL.
  EXPECT_EQ(audio_stream_url(app, session, "TRK-1", program_audio_url_sources(), 0.25),
            audio_proxy_url(app, session, "TRK-1", 250'000));
  // 0.25 becomes 250000 millionths and travels in the query, after the item id.
  EXPECT_TRUE(audio_proxy_url(app, session, "TRK-1", 250'000)->ends_with("/TRK-1?start=250000"));
  EXPECT_EQ(audio_stream_url(app, session, "PAD-2", program_audio_url_sources(), 0.25), bridge->url_for("PAD-2"));

  // Once the offline copy is gone, the proxy again.
  std::filesystem::remove(offline_audio_path(*folder, "PAD-2"));
  // The index and manifest are still there, so the lookup must look at the disk again on each call
  // and not rely on its earlier answer.
  EXPECT_EQ(url("PAD-2"), audio_proxy_url(app, session, "PAD-2"));
  // The bridge is shared by the process, so it is removed before other tests run.
  install_loopback_audio_bridge(nullptr);
}

TEST(ProgramAudioUrls, NoDataFolderMeansNothingIsDownloaded) {
  AppHandle app;
  app.folders = std::make_shared<FixedAppFolders>(std::nullopt);
  SignedInSession signed_in;
  signed_in.email = "ana@example.com";
  // Without a folder the lookup answers false instead of failing, which leaves the choice free to
  // continue to the proxy.
  EXPECT_FALSE(program_audio_url_sources().item_is_offline(app, signed_in, "PAD-2"));
}

}  // namespace
}  // namespace tambolin
