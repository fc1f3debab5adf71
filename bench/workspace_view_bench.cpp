// How long a home view takes to build from the store, against the floor of opening, reading
// and writing the sealed snapshot alone. Library: 5,000 tracks, 200 playlists of 100 tracks,
// 300 queued operations.
#include <benchmark/benchmark.h>

#include "bench_library.h"
#include "core/aes_gcm.h"
#include "workspace/home_view.h"

namespace tambolin::bench {
namespace {

const BenchLibrary& library() {
  static const BenchLibrary instance(5000);
  return instance;
}

void BM_LoadWorkspaceView(benchmark::State& state) {
  auto store = library().open();
  for (auto _ : state) {
    auto view = load_workspace_view(store);
    if (!view || !*view) state.SkipWithError("no view");
    benchmark::DoNotOptimize(view);
  }
}
BENCHMARK(BM_LoadWorkspaceView)->Unit(benchmark::kMillisecond);

void BM_LoadWorkspaceViewAndWriteJson(benchmark::State& state) {
  auto store = library().open();
  for (auto _ : state) {
    auto view = load_workspace_view(store);
    if (!view || !*view) state.SkipWithError("no view");
    auto text = to_json_text(**view);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_LoadWorkspaceViewAndWriteJson)->Unit(benchmark::kMillisecond);

// The floor: open the sealed snapshot, parse it, write it back as JSON.
void BM_FloorOpenParseWrite(benchmark::State& state) {
  const BenchLibrary& lib = library();
  for (auto _ : state) {
    auto plain = open_sealed(lib.key(), lib.sealed_snapshot());
    if (!plain) state.SkipWithError("open");
    Json home = Json::parse(plain->begin(), plain->end());
    auto text = to_json_text(home);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FloorOpenParseWrite)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tambolin::bench
