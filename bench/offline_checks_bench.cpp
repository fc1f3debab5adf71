// What telling that a downloaded item plays costs: its manifest must match its sealed file and
// its last chunk must open under the account's key (an earlier manifest beside new audio of the
// same size matches in size but opens nothing). Each figure is paired, in every iteration, with
// a floor doing the same proof by hand on files already open and nonces already in memory:
// reading each last chunk and opening it. Files are in the page cache (just written and read).
//
// - OfflineStatusOverFloor: `offline_status` of a playlist of 100 downloaded items (one chunk
//   each, of 1 byte to 1 MiB, 0.5 MiB on average), with a library of 200 playlists of 100
//   tracks signed in.
// - AudioUrlCheckOverFloor: the audio URL's choice for one downloaded item of 0.5 MiB (the
//   index read, the home view consulted, the item proven), against proving that item by hand.
// - ManifestsOnly: the same 100 items checked as before the proof (manifest and file size).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "account/session.h"
#include "audio_serving/audio_urls.h"
#include "bench_smoke.h"
#include "core/aes_gcm.h"
#include "core/random.h"
#include "library/account_folders.h"
#include "offline_library/offline_library_files.h"
#include "offline_library/offline_status.h"
#include "platform/app_folders.h"
#include "platform/app_handle.h"
#include "platform/private_files.h"

namespace tambolin {
namespace {

constexpr int kPlaylists = 200;
constexpr int kTracksPerPlaylist = 100;
constexpr std::uint64_t kLengthStep = 10'485;  // item i holds 1 + i x 10,485 bytes: one chunk

std::string track_id(int n) { return "TR-" + std::to_string(100000 + n); }

Json make_home() {
  Json playlists = Json::array();
  for (int p = 0; p < kPlaylists; ++p) {
    Json tracks = Json::array();
    for (int t = 0; t < kTracksPerPlaylist; ++t) {
      const std::string id = track_id(p * kTracksPerPlaylist + t);
      tracks.push_back(Json{{"id", id}, {"title", "Canción " + id}, {"artist", "Artista"}, {"source", "service"}});
    }
    playlists.push_back(Json{{"id", "PL-" + std::to_string(p)},
                             {"type", "custom"},
                             {"tracks", std::move(tracks)},
                             {"pads", Json::array({"", "", "", "", "", ""})}});
  }
  return Json{{"playlists", std::move(playlists)}, {"pad_catalog", Json::array()}};
}

struct Item {
  std::string id;
  Manifest manifest;
  int fd = -1;
};

// One signed-in account with the 100 tracks of PL-0 downloaded.
struct World {
  World() {
    char pattern[] = "/tmp/tambolin-offline-checks-XXXXXX";
    root = ::mkdtemp(pattern);
    app.folders = std::make_shared<FixedAppFolders>(root);
    session.email = "bench@example.com";
    session.home = make_home();
    for (std::size_t i = 0; i < session.key.size(); ++i) session.key[i] = static_cast<std::uint8_t>(i * 5 + 3);

    folder = *offline_folder(app, session.email);
    std::mt19937_64 random(42);
    OfflineIndex index;
    for (int i = 0; i < kTracksPerPlaylist; ++i) {
      Item item{track_id(i), Manifest{1 + static_cast<std::uint64_t>(i) * kLengthStep, "audio/mpeg", {Nonce{}}}};
      std::string plain(item.manifest.length, '\0');
      for (auto& c : plain) c = static_cast<char>(random());
      if (!fill_random(item.manifest.nonces[0])) std::abort();
      const auto sealed = gcm_encrypt(session.key, item.manifest.nonces[0], as_bytes(plain));
      if (!sealed || !write_private_file(offline_audio_path(folder, item.id), *sealed, false) ||
          !write_item_manifest(folder, item.id, item.manifest)) {
        std::abort();
      }
      item.fd = ::open(offline_audio_path(folder, item.id).c_str(), O_RDONLY | O_CLOEXEC);
      if (item.fd < 0) std::abort();
      index.playlists["PL-0"].push_back(item.id);
      items.push_back(std::move(item));
    }
    if (!write_offline_index(folder, index)) std::abort();
  }
  ~World() {
    for (const auto& item : items) ::close(item.fd);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  std::filesystem::path root;
  AppHandle app;
  SignedInSession session;
  std::filesystem::path folder;
  std::vector<Item> items;
};

World& world() {
  static World w;
  return w;
}

// The floor: the item's last chunk read from its open file and opened with its nonce.
void prove_by_hand(const Key& key, const Item& item, Bytes& buffer) {
  buffer.resize(static_cast<std::size_t>(item.manifest.length + kGcmTagSize));
  if (::pread(item.fd, buffer.data(), buffer.size(), 0) != static_cast<ssize_t>(buffer.size())) std::abort();
  const auto opened = gcm_decrypt(key, item.manifest.nonces[0], buffer);
  if (!opened) std::abort();
  benchmark::DoNotOptimize(opened->data());
}

template <typename Work>
double seconds_of(Work&& work) {
  const auto began = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

void OfflineStatusOverFloor(benchmark::State& state) {
  World& w = world();
  Bytes buffer;
  std::vector<double> status_ms, floor_ms, ratios;
  for (auto _ : state) {
    const double status = seconds_of([&] {
      const auto ready = playlist_offline_status(w.app, w.session, "PL-0");
      if (!ready || !*ready) std::abort();
    });
    const double floor = seconds_of([&] {
      for (const auto& item : w.items) prove_by_hand(w.session.key, item, buffer);
    });
    state.SetIterationTime(status);
    status_ms.push_back(status * 1e3);
    floor_ms.push_back(floor * 1e3);
    ratios.push_back(status / floor);
  }
  state.counters["status_ms"] = median(status_ms);
  state.counters["floor_ms"] = median(floor_ms);
  state.counters["status_over_floor"] = median(ratios);
}
BENCHMARK(OfflineStatusOverFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(bench::least_time<2>);

void AudioUrlCheckOverFloor(benchmark::State& state) {
  World& w = world();
  const Item& item = w.items[kTracksPerPlaylist / 2];
  const auto& sources = program_audio_url_sources();
  Bytes buffer;
  std::vector<double> check_ms, floor_ms, ratios;
  for (auto _ : state) {
    const double check = seconds_of([&] {
      if (!sources.item_is_offline(w.app, w.session, item.id)) std::abort();
    });
    const double floor = seconds_of([&] { prove_by_hand(w.session.key, item, buffer); });
    state.SetIterationTime(check);
    check_ms.push_back(check * 1e3);
    floor_ms.push_back(floor * 1e3);
    ratios.push_back(check / floor);
  }
  state.counters["check_ms"] = median(check_ms);
  state.counters["floor_ms"] = median(floor_ms);
  state.counters["check_over_floor"] = median(ratios);
}
BENCHMARK(AudioUrlCheckOverFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(bench::least_time<2>);

void ManifestsOnly(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    for (const auto& item : w.items) {
      if (!read_item_manifest(w.folder, item.id)) std::abort();
    }
  }
}
BENCHMARK(ManifestsOnly)->Unit(benchmark::kMillisecond)->Apply(bench::least_time<2>);

}  // namespace
}  // namespace tambolin
