// What serving the page's files at start-up costs the program's main thread: every file the page
// requests before it has loaded, looked up in the embedded table and decompressed (what the shell
// does for each request), against the floor of copying the same plain bytes out of memory.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/embedded_assets.h"

namespace tambolin::bench {
namespace {

// The files of the page, in the order it asks for them.
constexpr const char* kPageFiles[] = {
    "/index.html", "/assets/tabler-icons.min.css", "/styles.css", "/main.js", "/audio.js", "/icons.js",
    "/text.js", "/track_picker.js", "/bridge.js", "/page_state.js", "/in_place.js", "/playback_indicators.js",
    "/workspace.js", "/virtual_list.js", "/assets/logo-tambolin.webp", "/assets/plus-jakarta-sans.ttf", "/assets/fonts/tabler-icons.woff2"};

std::vector<std::string> plain_files() {
  std::vector<std::string> files;
  for (const char* path : kPageFiles) {
    auto served = serve_asset(embedded_assets(), path);
    files.push_back(served ? std::move(served->body) : std::string());
  }
  return files;
}

std::size_t total_size(const std::vector<std::string>& files) {
  std::size_t total = 0;
  for (const auto& file : files) total += file.size();
  return total;
}

void BM_ServeThePageFromTheTable(benchmark::State& state) {
  const std::size_t bytes = total_size(plain_files());
  for (auto _ : state) {
    for (const char* path : kPageFiles) {
      auto served = serve_asset(embedded_assets(), path);
      if (!served) state.SkipWithError(path);
      benchmark::DoNotOptimize(served);
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ServeThePageFromTheTable)->Unit(benchmark::kMicrosecond);

void BM_CopyThePlainFiles(benchmark::State& state) {
  const auto files = plain_files();
  for (auto _ : state) {
    for (const auto& file : files) {
      std::string copy(file);
      benchmark::DoNotOptimize(copy.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(total_size(files)));
}
BENCHMARK(BM_CopyThePlainFiles)->Unit(benchmark::kMicrosecond);

// Each file apart, for the ones that weigh.
void BM_ServeOneFile(benchmark::State& state) {
  const char* path = kPageFiles[state.range(0)];
  state.SetLabel(path);
  for (auto _ : state) {
    auto served = serve_asset(embedded_assets(), path);
    if (!served) state.SkipWithError(path);
    benchmark::DoNotOptimize(served);
  }
}
BENCHMARK(BM_ServeOneFile)->DenseRange(0, std::size(kPageFiles) - 1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tambolin::bench
