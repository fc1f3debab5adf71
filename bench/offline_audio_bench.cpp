// Serving a downloaded item from this PC, against the floor of opening its sealed chunks.
//
// - OfflineItemWholeItem: the audio scheme's handler answering the Range requests that play a
//   downloaded 50 MB item from start to end (1 MiB per answer), with a library of 200
//   playlists of 100 tracks signed in, as the program runs it (minus the request's thread).
// - PlainDecryptLoop: AES-256-GCM opening of the same sealed chunks, already in memory, into
//   one reused buffer: the floor any responder stays above.
// - ResponderOverDecryptLoop: both in turn in each iteration; its counter is the median ratio
//   of the responder's throughput to the loop's, steadier than two separate runs on a busy
//   machine.
// - RangeIntoTheMiddle*: an unaligned Range request into the middle of the item through the
//   registered scheme handler (its own thread, the answer handed over), timed to the answer;
//   "First" is the first request for the item, before anything is kept open; "FirstWork" is
//   the handler's own work for such a request, on the calling thread (no thread to schedule).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "account/session.h"
#include "library/account_folders.h"
#include "audio_serving/audio_scheme_handler.h"
#include "audio_serving/offline_audio_responder.h"
#include "bench_smoke.h"
#include "offline_library/offline_library_files.h"
#include "core/aes_gcm.h"
#include "core/random.h"
#include "platform/app_folders.h"
#include "platform/app_handle.h"
#include "platform/private_files.h"

namespace tambolin {
namespace {

constexpr std::uint64_t kItemSize = 50'000'000;
constexpr int kPlaylists = 200;
constexpr int kTracksPerPlaylist = 100;
const std::string kItem = "TR-OFFLINE-1";
// Listed and stored like the first, but only ever asked for once, by the first request below.
const std::string kColdItem = "TR-OFFLINE-2";

Json make_track(int n) {
  const std::string id = n == 0 ? kItem : n == 1 ? kColdItem : "TR-" + std::to_string(100000 + n);
  return Json{{"id", id},
              {"title", "Canción número " + std::to_string(n)},
              {"artist", "Artista " + std::to_string(n % 300)},
              {"genre", "Cumbia"},
              {"duration_seconds", 180 + n % 120},
              {"cover_url", "https://cdn.example.com/covers/" + id + ".webp"},
              {"lyrics", ""},
              {"audio_url", "https://api.example.com/api/stream-pro-track.php?item_id=" + id},
              {"source", "service"},
              {"can_add_to_playlist", true},
              {"can_play_full", true},
              {"available_app", true}};
}

Json make_home() {
  Json playlists = Json::array();
  for (int p = 0; p < kPlaylists; ++p) {
    Json tracks = Json::array();
    for (int t = 0; t < kTracksPerPlaylist; ++t) tracks.push_back(make_track(p * kTracksPerPlaylist + t));
    playlists.push_back(Json{{"id", "PL-" + std::to_string(p)},
                             {"name", "Playlist " + std::to_string(p)},
                             {"type", "custom"},
                             {"tracks", std::move(tracks)},
                             {"pads", Json::array({"", "", "", "", "", ""})}});
  }
  return Json{{"playlists", std::move(playlists)}, {"pad_catalog", Json::array()}, {"imported_tracks", Json::array()}};
}

// One signed-in account with the item downloaded under playlist PL-0.
struct World {
  World() {
    char pattern[] = "/tmp/tambolin-offline-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    app.folders = std::make_shared<FixedAppFolders>(root);
    SignedInSession account;
    account.email = "bench@example.com";
    account.id_token = "token";
    account.home = make_home();
    for (std::size_t i = 0; i < account.key.size(); ++i) account.key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    key = account.key;
    (*lock_session(session)).signed_in() = std::move(account);

    folder = *offline_folder(app, "bench@example.com");
    std::string plain(kItemSize, '\0');
    std::mt19937_64 random(42);
    for (auto& c : plain) c = static_cast<char>(random());
    Manifest manifest{kItemSize, "audio/mpeg", {}};
    for (std::uint64_t offset = 0; offset < kItemSize; offset += kAudioChunkSize) {
      Nonce nonce{};
      if (!fill_random(nonce)) std::abort();
      const auto chunk = std::string_view(plain).substr(offset, kAudioChunkSize);
      const auto cipher = gcm_encrypt(key, nonce, as_bytes(chunk));
      sealed.insert(sealed.end(), cipher->begin(), cipher->end());
      manifest.nonces.push_back(nonce);
    }
    for (const auto& id : {kItem, kColdItem}) {
      write_private_file(offline_audio_path(folder, id), sealed, false);
      write_item_manifest(folder, id, manifest);
    }
    write_offline_index(folder, OfflineIndex{{{"PL-0", {kItem, kColdItem}}}});
    nonces = manifest.nonces;
  }
  ~World() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  std::filesystem::path root;
  AppHandle app;
  Session session;
  Key key{};
  std::filesystem::path folder;
  Bytes sealed;
  std::vector<Nonce> nonces;
};

World& world() {
  static World w;
  return w;
}

class PromisedResponse final : public AudioResponder {
 public:
  void respond(AudioResponse response) override { promise_.set_value(std::move(response)); }
  std::future<AudioResponse> answer() { return promise_.get_future(); }

 private:
  std::promise<AudioResponse> promise_;
};

// Time from handing one request to the registered handler to its answer.
double range_request_seconds(const AudioSchemeHandler& handler, std::uint64_t start) {
  auto responder = std::make_shared<PromisedResponse>();
  auto answer = responder->answer();
  const auto began = std::chrono::steady_clock::now();
  handler(AudioRequest{"GET", "/" + kItem, {{"Range", "bytes=" + std::to_string(start) + "-"}}, true}, responder);
  const AudioResponse response = answer.get();
  const auto took = std::chrono::steady_clock::now() - began;
  if (response.status != 206) std::abort();
  return std::chrono::duration<double>(took).count();
}

// The handler's own work for the first request into the middle of an item, on this thread.
void RangeIntoTheMiddleFirstWork(benchmark::State& state) {
  World& w = world();
  const OfflineItemResponder serve = [](const AppHandle& app, Session& session, std::string_view id,
                                        const std::optional<std::string>& range) {
    return serve_offline_item(app, session, id, range);
  };
  const AudioRequest request{
      "GET", "/" + kColdItem, {{"Range", "bytes=" + std::to_string(kItemSize / 2 + 12'345) + "-"}}, true};
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    const AudioResponse response = handle_audio_request(w.app, w.session, request, serve);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    if (response.status != 206) std::abort();
  }
}
BENCHMARK(RangeIntoTheMiddleFirstWork)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void RangeIntoTheMiddleFirst(benchmark::State& state) {
  World& w = world();
  const AudioSchemeHandler handler = make_audio_scheme_handler(w.app, w.session);
  for (auto _ : state) state.SetIterationTime(range_request_seconds(handler, kItemSize / 2 + 12'345));
}
BENCHMARK(RangeIntoTheMiddleFirst)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void RangeIntoTheMiddle(benchmark::State& state) {
  World& w = world();
  const AudioSchemeHandler handler = make_audio_scheme_handler(w.app, w.session);
  std::mt19937_64 random(7);
  for (auto _ : state) {
    const std::uint64_t start = kItemSize / 4 + random() % (kItemSize / 2);
    state.SetIterationTime(range_request_seconds(handler, start));
  }
}
BENCHMARK(RangeIntoTheMiddle)->UseManualTime()->Unit(benchmark::kMillisecond);

// The item played from start to end: one request per 1 MiB, as a media element asks.
void serve_whole_item(World& w) {
  const OfflineItemResponder serve = [](const AppHandle& app, Session& session, std::string_view id,
                                        const std::optional<std::string>& range) {
    return serve_offline_item(app, session, id, range);
  };
  for (std::uint64_t start = 0; start < kItemSize; start += kAudioChunkSize) {
    const AudioRequest request{"GET", "/" + kItem, {{"Range", "bytes=" + std::to_string(start) + "-"}}, true};
    AudioResponse response = handle_audio_request(w.app, w.session, request, serve);
    if (response.status != 206) std::abort();
    benchmark::DoNotOptimize(response.body.data());
  }
}

// The same chunks opened in memory into one reused buffer.
void decrypt_whole_item(World& w, EVP_CIPHER_CTX* ctx, std::vector<std::uint8_t>& out) {
  for (std::size_t i = 0; i < w.nonces.size(); ++i) {
      const std::uint64_t offset = i * kAudioChunkSize;
      const auto size = static_cast<int>(std::min(kItemSize - offset, kAudioChunkSize));
      const std::uint8_t* chunk = w.sealed.data() + i * kStoredChunkSize;
      int written = 0;
      int final_size = 0;
      const bool opened =
          EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, w.key.data(), w.nonces[i].data()) == 1 &&
          EVP_DecryptUpdate(ctx, out.data(), &written, chunk, size) == 1 &&
          EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(chunk + size)) == 1 &&
          EVP_DecryptFinal_ex(ctx, out.data() + written, &final_size) == 1;
      if (!opened) std::abort();
      benchmark::DoNotOptimize(out.data());
  }
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

void OfflineItemWholeItem(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) serve_whole_item(w);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kItemSize));
}
BENCHMARK(OfflineItemWholeItem)->UseRealTime()->Unit(benchmark::kMillisecond);

void PlainDecryptLoop(benchmark::State& state) {
  World& w = world();
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::vector<std::uint8_t> out(kAudioChunkSize);
  for (auto _ : state) decrypt_whole_item(w, ctx.get(), out);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kItemSize));
}
BENCHMARK(PlainDecryptLoop)->UseRealTime()->Unit(benchmark::kMillisecond);

// Both, one after the other in each iteration, so that the load of the machine weighs on both
// alike: `throughput_ratio` is the responder's throughput over the plain loop's.
void ResponderOverDecryptLoop(benchmark::State& state) {
  World& w = world();
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::vector<std::uint8_t> out(kAudioChunkSize);
  std::vector<double> ratios;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    serve_whole_item(w);
    const auto served = std::chrono::steady_clock::now();
    decrypt_whole_item(w, ctx.get(), out);
    const auto decrypted = std::chrono::steady_clock::now();
    ratios.push_back(std::chrono::duration<double>(decrypted - served).count() /
                     std::chrono::duration<double>(served - began).count());
  }
  std::ranges::sort(ratios);
  state.counters["throughput_ratio"] = ratios[ratios.size() / 2];  // the median pair
}
BENCHMARK(ResponderOverDecryptLoop)->UseRealTime()->Unit(benchmark::kMillisecond)->Apply(bench::least_time<5>);

}  // namespace
}  // namespace tambolin
