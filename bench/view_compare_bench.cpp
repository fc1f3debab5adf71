// What comparing a fetched view with the one the page holds costs, on shapes a service's record
// may take, each against the same work on a shape that compares cheaply (the floor):
// - WideView: a view of 100,000 top-level members (1.3 MB), against the same members one level
//   down, as the one member of the view;
// - ReorderedWideView: the same members in the opposite order at each fetch, so that each is
//   found by its name rather than at its place, against the wide view whose order stays;
// - SharedIdPlaylists: 40,000 playlists that share one `id`, against 40,000 of distinct ids.
// One iteration is a later fetch on each side: the view, changed in one part, stamped against
// the view published before it and written as the reply to the page that holds that one. The
// two sides take turns (which goes first alternates), each from the same state: the page holds
// the view before. The iteration's time is the pathological side's; `floor_ms` the floor's and
// `ratio` their quotient, both over all iterations (goal: within 2x). The run among the tests
// (one iteration) keeps the shapes at their full size: the unit tests check what the numbers are,
// and this is where views of many members are compared (by place, and by name), taking seconds
// rather than milliseconds a fetch once the comparison goes quadratic (17 s before).
#include <benchmark/benchmark.h>

#include "bench_smoke.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/page_views.h"

namespace tambolin::bench {
namespace {

constexpr const char* kPage = "bench-page";

// One side: a page that holds a view, and the two contents a fetch alternates between.
class FetchRoad {
 public:
  explicit FetchRoad(std::function<Json(bool)> make) : make_(std::move(make)) {
    views_.page_seen(kPage);
    Json first = make_(false);
    auto stamp = std::make_shared<const ViewStamp>(fresh_stamp(first));
    last_ = StampedView{std::make_shared<const Json>(std::move(first)), std::move(stamp)};
    const std::string text = views_.reply_text(kPage, CommandValue::view(last_));
    benchmark::DoNotOptimize(text.data());
  }

  // One fetch, timed from the fetched view in hand to the reply's text.
  double fetch_seconds() {
    changed_ = !changed_;
    auto fetched = std::make_shared<const Json>(make_(changed_));
    const auto start = std::chrono::steady_clock::now();
    auto stamp = std::make_shared<const ViewStamp>(stamp_against(*fetched, *last_.view, *last_.stamp));
    last_ = StampedView{std::move(fetched), std::move(stamp)};
    const std::string text = views_.reply_text(kPage, CommandValue::view(last_));
    benchmark::DoNotOptimize(text.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

 private:
  std::function<Json(bool)> make_;
  PageViews views_;
  StampedView last_;
  bool changed_ = false;
};

constexpr int kMembers = 100'000;
constexpr int kPlaylists = 40'000;

Json members(bool changed, bool reversed = false) {
  Json all = Json::object();
  for (int n = 0; n < kMembers; ++n) {
    const int i = reversed ? kMembers - 1 - n : n;
    all["m" + std::to_string(i)] = i;
  }
  if (changed) all["m50000"] = -1;
  return all;
}

Json wide_view(bool changed) { return members(changed); }

// Every other fetch brings the members in the opposite order.
Json reordered_wide_view(bool changed) { return members(changed, changed); }

Json nested_view(bool changed) {
  Json view = Json::object();
  view["all"] = members(changed);
  return view;
}

Json playlists_view(bool changed, bool shared_id) {
  Json list = Json::array();
  for (int i = 0; i < kPlaylists; ++i) {
    list.push_back(Json{{"id", shared_id ? std::string("PL-1") : "PL-" + std::to_string(i)},
                        {"name", "Lista " + std::to_string(i)},
                        {"tracks", Json::array()}});
  }
  if (changed) list[kPlaylists / 2]["name"] = "Cambiada";
  Json view = Json::object();
  view["playlists"] = std::move(list);
  view["sync"] = Json{{"pending", 0}};
  return view;
}

void run_pair(benchmark::State& state, std::function<Json(bool)> shape, std::function<Json(bool)> floor) {
  FetchRoad road(std::move(shape));
  FetchRoad floor_road(std::move(floor));
  double shape_total = 0;
  double floor_total = 0;
  bool floor_first = false;
  for (auto _ : state) {
    double seconds = 0;
    if (floor_first) floor_total += floor_road.fetch_seconds();
    seconds = road.fetch_seconds();
    if (!floor_first) floor_total += floor_road.fetch_seconds();
    floor_first = !floor_first;
    shape_total += seconds;
    state.SetIterationTime(seconds);
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["floor_ms"] = floor_total / runs * 1000.0;
  state.counters["ratio"] = floor_total > 0 ? shape_total / floor_total : 0;
}

void BM_WideView(benchmark::State& state) { run_pair(state, wide_view, nested_view); }

void BM_ReorderedWideView(benchmark::State& state) { run_pair(state, reordered_wide_view, wide_view); }

void BM_SharedIdPlaylists(benchmark::State& state) {
  run_pair(state, [](bool changed) { return playlists_view(changed, true); },
           [](bool changed) { return playlists_view(changed, false); });
}

BENCHMARK(BM_WideView)->Iterations(tambolin::bench::iterations(6))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReorderedWideView)->Iterations(tambolin::bench::iterations(6))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedIdPlaylists)->Iterations(tambolin::bench::iterations(6))->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tambolin::bench
