#pragma once
// The benchmarks' tests (`ctest -L bench`) run each benchmark once at its smallest size, so that
// one that stopped working fails the test run; they set TAMBOLIN_BENCH_SMOKE. A benchmark that
// fixes its own count of iterations or its least time takes these, which give way in such a run
// (one iteration, and --benchmark_min_time in place of the least time).
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace tambolin::bench {

inline bool smoke_run() { return std::getenv("TAMBOLIN_BENCH_SMOKE") != nullptr; }

// `count` iterations; one in a smoke run.
inline benchmark::IterationCount iterations(benchmark::IterationCount count) { return smoke_run() ? 1 : count; }

// For Apply(): at least `Seconds` of measured time; in a smoke run, --benchmark_min_time.
template <int Seconds>
void least_time(benchmark::internal::Benchmark* run) {
  if (!smoke_run()) run->MinTime(Seconds);
}

}  // namespace tambolin::bench
