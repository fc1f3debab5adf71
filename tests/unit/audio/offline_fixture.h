/*
 * Points the app at a fake service running in the test and gives it a recorder for events, so
 * downloads run without a network. Tests describe playlists with `playlist` and `home_with` and
 * put the result in `session.home`. `store_item` writes an item sealed chunk by chunk with its
 * manifest beside it, and `open_item` reads such a pair back, whether the fixture or a download
 * wrote it. Both find the files through the folder of `session.email`, and `open_item` uses
 * `session.key`.
 */
#pragma once
// What the tests of the offline library share: a signed-in session over a fresh data folder,
// a home view with playlists, the fake service's media endpoint and a recorder of events.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "account/session.h"
#include "library/account_folders.h"
#include "offline_library/offline_library_files.h"
#include "audio_fixture.h"
#include "core/aes_gcm.h"
#include "core/json.h"
#include "platform/event_sink.h"
#include "support/fake_media_routes.h"
#include "support/fake_service.h"

namespace tambolin::testing {

// One mutex guards the list, so events may be emitted from another thread while a test reads.
// `payloads` returns copies in the order of emission.
class RecordingEvents final : public EventSink {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
  }
  std::vector<Json> payloads(const std::string& event) const {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& [name, payload] : events_) {
      if (name == event) out.push_back(payload);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

// Pads fill up to six slots with empty texts: one pad gives its id and five "". More than six are
// kept as given.
inline Json playlist(const std::string& id, const std::vector<std::string>& tracks,
                     const std::vector<std::string>& pads = {}) {
  Json list = Json::array();
  for (const auto& track : tracks) list.push_back(Json{{"id", track}, {"title", "t"}});
  Json slots = Json::array();
  for (const auto& pad : pads) slots.push_back(pad);
  while (slots.size() < 6) slots.push_back("");
  return Json{{"id", id}, {"name", id}, {"type", "custom"}, {"tracks", list}, {"pads", slots}};
}

inline Json home_with(std::vector<Json> playlists, const std::vector<std::string>& catalog) {
  Json pads = Json::array();
  for (const auto& pad : catalog) pads.push_back(Json{{"id", pad}, {"title", pad}, {"type", "fx"}});
  Json lists = Json::array();
  for (auto& one : playlists) lists.push_back(std::move(one));
  return Json{{"playlists", lists}, {"pad_catalog", pads}};
}

class OfflineFixture : public AccountFilesFixture {
 protected:
  OfflineFixture() {
    EXPECT_TRUE(service.start());
    app.settings.api_base = media.api_base();
    app.events = events;
    session.email = "ana@example.com";
    session.id_token = "token-123";
    session.key = key_of(7);
  }

  std::filesystem::path folder() { return *offline_folder(app, session.email); }

  // Seals `plain` as a downloaded item would be stored.
  void store_item(const std::string& id, const std::string& plain, const std::string& mime = "audio/mpeg",
                  const Key* key = nullptr) {
    Manifest manifest{plain.size(), mime, {}};
    std::string sealed;
    // A 3,000,000-byte item is cut at 0, 1,048,576 and 2,097,152, giving three nonces. Empty text
    // gives an empty sealed file and a manifest of length 0 without nonces.
    for (std::uint64_t offset = 0; offset < plain.size(); offset += kAudioChunkSize) {
      Nonce nonce{};
      // The chunk number gives each chunk of an item its own nonce, up to 256 chunks.
      nonce[0] = static_cast<std::uint8_t>(offset / kAudioChunkSize);
      nonce[11] = 0x5A;
      const auto chunk = std::string_view(plain).substr(offset, kAudioChunkSize);
      const auto cipher = gcm_encrypt(key ? *key : session.key, nonce, as_bytes(chunk));
      ASSERT_TRUE(cipher);
      sealed += to_string(*cipher);
      manifest.nonces.push_back(nonce);
    }
    write_file(offline_audio_path(folder(), id), sealed);
    write_file(offline_manifest_path(folder(), id), manifest_text(manifest));
  }

  // The plaintext of a stored item, opened chunk by chunk with its manifest's nonces.
  std::string open_item(const std::string& id) {
    const auto manifest = parse_manifest(read_file(offline_manifest_path(folder(), id)));
    if (!manifest) return "<no manifest>";
    const std::string sealed = read_file(offline_audio_path(folder(), id));
    std::string plain;
    for (std::size_t i = 0; i < manifest->nonces.size(); ++i) {
      // More nonces than stored chunks: stop here, since `substr` throws when it starts past the
      // end.
      if (i * kStoredChunkSize >= sealed.size()) return "<does not open>";
      // Steps are in stored chunks, each 16 bytes longer than its plaintext; the last one may be
      // shorter.
      const auto chunk = std::string_view(sealed).substr(i * kStoredChunkSize, kStoredChunkSize);
      const auto opened = gcm_decrypt(session.key, manifest->nonces[i], as_bytes(chunk));
      if (!opened) return "<does not open>";
      plain += to_string(*opened);
    }
    return plain;
  }

  FakeService service;
  // Built from `service`, so it must stay declared after it.
  FakeMediaRoutes media{service};
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  SignedInSession session;
};

}  // namespace tambolin::testing
