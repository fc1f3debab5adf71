// Bringing audio onto this PC, against the plain tools doing the same work.
//
// - ImportMp3File: importing a 50 MB MP3 file (copy, SHA-256, playing time, tag), against
//   CpAndSha256sum: `cp` of the same file followed by `sha256sum` of the copy.
// - DownloadPlaylistItem: a playlist download of one 50 MB item from the fake service on
//   127.0.0.1 (received, sealed chunk by chunk, synced, manifest and index written), against
//   CurlAndOpenssl: `curl` of the same reply into a file followed by `openssl enc -aes-256-ctr`
//   of that file (the command line tool has no GCM mode).
// Every figure is wall-clock time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "account/session.h"
#include "library/account_folders.h"
#include "mp3_import/mp3_file_import.h"
#include "offline_library/offline_library_files.h"
#include "offline_library/playlist_download.h"
#include "platform/app_folders.h"
#include "platform/app_handle.h"
#include "platform/private_files.h"
#include "support/fake_service.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSize = 50'000'000;
const std::string kItem = "TR-BIG-1";

std::string read_all(const fs::path& file) {
  const auto bytes = read_whole_file(file);
  if (!bytes) std::abort();
  return to_string(*bytes);
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::abort();
}

struct World {
  World() {
    char pattern[] = "/tmp/tambolin-transfer-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    app.folders = std::make_shared<FixedAppFolders>(root / "data");
    session.email = "bench@example.com";
    session.id_token = "token";
    for (std::size_t i = 0; i < session.key.size(); ++i) session.key[i] = static_cast<std::uint8_t>(i + 3);
    session.home = Json{{"playlists", Json::array({Json{{"id", "PL-1"},
                                                        {"tracks", Json::array({Json{{"id", kItem}}})},
                                                        {"pads", Json::array()}}})},
                        {"pad_catalog", Json::array()}};

    // A valid MP3 stream of about 50 MB: the frames of a small sample, repeated.
    const fs::path sample = fs::path(TAMBOLIN_SOURCE_DIR) / "tests/fixtures/mp3/untagged.mp3";
    const std::string frames = read_all(sample);
    std::string mp3;
    while (mp3.size() + frames.size() <= kSize) mp3 += frames;
    mp3_file = root / "tema.mp3";
    std::ofstream(mp3_file, std::ios::binary) << mp3;

    audio.assign(kSize, '\0');
    for (std::size_t i = 0; i < kSize; ++i) audio[i] = static_cast<char>((i * 2654435761u) >> 13);
    if (!service.start()) std::abort();
    service.route("GET", "/api/stream-pro-track.php", [this](const testing::HttpRequest&) {
      testing::ScriptedReply reply;
      reply.status = 206;
      reply.headers = {{"Content-Range", "bytes 0-" + std::to_string(kSize - 1) + "/" + std::to_string(kSize)},
                       {"Content-Type", "audio/mpeg"}};
      reply.body = audio;
      return reply;
    });
    app.settings.api_base = service.base_url() + "/api";
  }
  ~World() {
    service.stop();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  fs::path root;
  AppHandle app;
  SignedInSession session;
  fs::path mp3_file;
  std::string audio;
  testing::FakeService service;
};

World& world() {
  static World w;
  return w;
}

void ImportMp3File(benchmark::State& state) {
  World& w = world();
  const fs::path imports = *imports_folder(w.app, w.session.email);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(imports);
    state.ResumeTiming();
    if (!import_mp3_file(w.app, w.session, w.mp3_file)) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(w.mp3_file)));
}
BENCHMARK(ImportMp3File)->UseRealTime()->Unit(benchmark::kMillisecond);

void CpAndSha256sum(benchmark::State& state) {
  World& w = world();
  const fs::path copy = w.root / "copy.mp3";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(copy);
    state.ResumeTiming();
    run("cp '" + w.mp3_file.string() + "' '" + copy.string() + "' && sha256sum '" + copy.string() + "' >/dev/null");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(w.mp3_file)));
}
BENCHMARK(CpAndSha256sum)->UseRealTime()->Unit(benchmark::kMillisecond);

void DownloadPlaylistItem(benchmark::State& state) {
  World& w = world();
  const fs::path folder = *offline_folder(w.app, w.session.email);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(offline_audio_path(folder, kItem));
    fs::remove(offline_manifest_path(folder, kItem));
    state.ResumeTiming();
    if (!run_playlist_download(w.app, w.session, "PL-1")) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kSize));
}
BENCHMARK(DownloadPlaylistItem)->UseRealTime()->Unit(benchmark::kMillisecond);

void CurlAndOpenssl(benchmark::State& state) {
  World& w = world();
  const fs::path received = w.root / "received";
  const fs::path sealed = w.root / "received.enc";
  const std::string command =
      "curl -sf -H 'Range: bytes=0-' -o '" + received.string() + "' '" + w.app.settings.api_base +
      "/stream-pro-track.php?item_id=" + kItem + "' && openssl enc -aes-256-ctr -K " + std::string(64, '3') +
      " -iv " + std::string(32, '5') + " -in '" + received.string() + "' -out '" + sealed.string() + "' && sync '" +
      sealed.string() + "'";
  for (auto _ : state) run(command);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kSize));
}
BENCHMARK(CurlAndOpenssl)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tambolin
