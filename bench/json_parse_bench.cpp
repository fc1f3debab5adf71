// How long reading JSON from outside takes as objects widen: it must grow in step with the
// text. 30,000 and 100,000 members; 10,000 small records for the usual shape of a reply.
// CollidingOverRandomNames reads an object of 100,000 names that share one standard hash (as
// a hostile reply would send them) and one of 100,000 random names of the same length, in
// turn in each iteration; its counters are the median, lowest and highest ratio of the two
// times (goal: within 2x), and the median ratio of the processor time each took.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.h"
#include "bench_smoke.h"
#include "support/colliding_names.h"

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

struct ReadTimes {
  double wall = 0;       // what a user waits for
  double processor = 0;  // this thread's own work, steadier on a busy machine
};

double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

ReadTimes time_to_read(const std::string& text) {
  const auto began = std::chrono::steady_clock::now();
  const double began_processor = thread_seconds();
  const auto value = parse_json(text);
  const double processor = thread_seconds() - began_processor;
  const auto read = std::chrono::steady_clock::now();
  if (!value || value->size() < 2) throw std::runtime_error("the object was not read");
  return {std::chrono::duration<double>(read - began).count(), processor};
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

void CollidingOverRandomNames(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::string colliding = testing::object_with_members(testing::names_sharing_one_standard_hash(count));
  const std::string random = testing::object_with_members(testing::names_of_random_ascii(count));
  std::vector<double> ratios;
  std::vector<double> processor_ratios;
  std::vector<double> colliding_times;
  std::vector<double> random_times;
  for (auto _ : state) {
    const auto colliding_read = time_to_read(colliding);
    const auto random_read = time_to_read(random);
    colliding_times.push_back(colliding_read.wall);
    random_times.push_back(random_read.wall);
    ratios.push_back(colliding_read.wall / random_read.wall);
    processor_ratios.push_back(colliding_read.processor / random_read.processor);
  }
  state.counters["ratio"] = median(ratios);
  state.counters["ratio_lowest"] = *std::ranges::min_element(ratios);
  state.counters["ratio_highest"] = *std::ranges::max_element(ratios);
  state.counters["processor_ratio"] = median(processor_ratios);
  state.counters["colliding_ms"] = median(colliding_times) * 1000;
  state.counters["random_ms"] = median(random_times) * 1000;
  state.counters["colliding_bytes"] = static_cast<double>(colliding.size());
  state.counters["random_bytes"] = static_cast<double>(random.size());
}

BENCHMARK(parse_wide)->Arg(30'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_wide_strict)->Arg(30'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_small_records)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(CollidingOverRandomNames)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(bench::least_time<3>);

}  // namespace
}  // namespace tambolin
