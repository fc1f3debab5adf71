// How long reading JSON from outside takes as objects widen: it must grow in step with the
// text. 30,000 and 100,000 members; 10,000 small records for the usual shape of a reply.
#include <benchmark/benchmark.h>

#include <string>

#include "core/json.h"

namespace tambolin {
namespace {

std::string wide_object(int members) {
  std::string text = "{";
  for (int i = 0; i < members; ++i) {
    if (i > 0) text += ',';
    text += "\"m" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text + "}";
}

std::string small_records(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += R"({"id":"TR-)" + std::to_string(i) + R"(","title":"Pista )" + std::to_string(i) +
            R"(","artist":"Grupo","bpm":120,"key":"C","tags":["a","b"]})";
  }
  return text + "]";
}

void parse_wide(benchmark::State& state) {
  const std::string text = wide_object(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(parse_json(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void parse_wide_strict(benchmark::State& state) {
  const std::string text = wide_object(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(parse_json_strict(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void parse_small_records(benchmark::State& state) {
  const std::string text = small_records(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(parse_json(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

BENCHMARK(parse_wide)->Arg(30'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_wide_strict)->Arg(30'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_small_records)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tambolin
