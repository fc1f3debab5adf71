// The JSON library in use (nlohmann's ordered_json) against Boost.JSON and simdjson on the
// workspace benchmark's snapshot: reading the snapshot's text, writing it back, and copying the
// parsed value. The "into Json" rows read with the other library and build the program's own
// Json from it, which is what a switch of the snapshot path alone would cost.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <simdjson.h>

#include <set>
#include <string>
#include <vector>

#include "bench_library.h"
#include "core/json.h"

namespace tambolin::bench {
namespace {

// Builds each size once and keeps it, so repeated calls of a benchmark and the other rows read the
// same text. References stay valid as more sizes are added, because std::map never moves its
// nodes. The map has no lock, so the benchmarks must stay on one thread.
const std::string& snapshot_text(int tracks) {
  static std::map<int, std::string> texts;
  auto found = texts.find(tracks);
  if (found == texts.end()) found = texts.emplace(tracks, to_json_text(make_home(tracks))).first;
  return found->second;
}

void report_size(benchmark::State& state, const std::string& text) {
  // Decimal megabytes: 12,500,000 bytes show as 12.5.
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = snapshot_text(static_cast<int>(state.range(0)));
  // The parsed value is a temporary that dies within the iteration, so the time includes freeing
  // it.
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(text));
  report_size(state, text);
}

void BM_NlohmannParseRefusingDuplicates(benchmark::State& state) {
  const std::string& text = snapshot_text(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(parse_json_strict(text));
}

void BM_NlohmannWrite(benchmark::State& state) {
  // Parsed before the loop, so only the writing is timed.
  const Json value = Json::parse(snapshot_text(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(to_json_text(value));
}

void BM_NlohmannCopy(benchmark::State& state) {
  const Json value = Json::parse(snapshot_text(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    // A deep copy, freed at the end of each iteration, so both costs are in the figure.
    Json copy = value;
    benchmark::DoNotOptimize(copy);
  }
}

void BM_BoostParse(benchmark::State& state) {
  const std::string& text = snapshot_text(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(boost::json::parse(text));
}

void BM_BoostParseMonotonic(benchmark::State& state) {
  const std::string& text = snapshot_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Must be declared before the parsed value, which lives in its memory and has to die first. A
    // new resource per iteration keeps its growth in the time, while its memory is released in one
    // go rather than node by node.
    boost::json::monotonic_resource memory;
    benchmark::DoNotOptimize(boost::json::parse(text, &memory));
  }
}

void BM_BoostWrite(benchmark::State& state) {
  const boost::json::value value = boost::json::parse(snapshot_text(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(boost::json::serialize(value));
}

void BM_BoostCopy(benchmark::State& state) {
  const boost::json::value value = boost::json::parse(snapshot_text(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    boost::json::value copy = value;
    benchmark::DoNotOptimize(copy);
  }
}

void BM_SimdjsonParse(benchmark::State& state) {
  const std::string& text = snapshot_text(static_cast<int>(state.range(0)));
  // Kept across iterations so that its buffers are reused; later passes therefore allocate less
  // than a first parse would.
  simdjson::dom::parser parser;
  // simdjson reads past the end of its input, so it needs a copy with spare bytes behind it. The
  // copy is made outside the timed loop.
  const simdjson::padded_string padded(text);
  for (auto _ : state) {
    simdjson::dom::element root;
    // get() answers an error code, and zero, which tests as false, is success.
    if (parser.parse(padded).get(root)) state.SkipWithError("parse");
    benchmark::DoNotOptimize(root);
  }
}

// Builds the program's Json from a simdjson element, refusing a member named twice.
bool to_json(simdjson::dom::element element, Json& out) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::OBJECT: {
      out = Json::object();
      // One set per object, so {"a":{"a":1}} passes and {"a":1,"a":2} is refused. The views point
      // into the parser's own buffer, which lasts until its next parse.
      std::set<std::string_view> seen;
      for (auto field : simdjson::dom::object(element)) {
        if (!seen.insert(field.key).second) return false;
        Json member;
        // A refusal at any depth ends the whole conversion and leaves out half built, so the
        // caller must discard it.
        if (!to_json(field.value, member)) return false;
        // emplace leaves an existing member as it is, so without the check above a repeated name
        // would be dropped silently.
        out.emplace(std::string(field.key), std::move(member));
      }
      return true;
    }
    case element_type::ARRAY: {
      out = Json::array();
      for (auto item : simdjson::dom::array(element)) {
        Json value;
        if (!to_json(item, value)) return false;
        out.push_back(std::move(value));
      }
      return true;
    }
    // Copies the text, because Json must own it after the parser moves on.
    case element_type::STRING: out = std::string(std::string_view(element)); return true;
    // simdjson reports INT64 for whatever fits and UINT64 only from 9223372036854775808 up. A 5
    // thus becomes a signed number here, where Json::parse makes it unsigned; the two still
    // compare equal.
    case element_type::INT64: out = int64_t(element); return true;
    case element_type::UINT64: out = uint64_t(element); return true;
    case element_type::DOUBLE: out = double(element); return true;
    case element_type::BOOL: out = bool(element); return true;
    case element_type::NULL_VALUE: out = nullptr; return true;
  }
  // Reached only by an element type without a case above, which counts as a failed conversion.
  return false;
}

void BM_SimdjsonParseIntoJson(benchmark::State& state) {
  const std::string& text = snapshot_text(static_cast<int>(state.range(0)));
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(text);
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root)) state.SkipWithError("parse");
    // Built and freed inside the loop, so the row covers parsing, conversion and release together.
    Json value;
    if (!to_json(root, value)) state.SkipWithError("convert");
    benchmark::DoNotOptimize(value);
  }
}

// The arguments count library tracks, not text size. The playlists add 200 * 100 = 20,000 track
// copies at each size, so going from 1000 to 20,000 takes the records from 21,000 to 40,000, not
// twentyfold.
#define SIZES ->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_NlohmannParse) SIZES;
BENCHMARK(BM_NlohmannParseRefusingDuplicates) SIZES;
BENCHMARK(BM_NlohmannWrite) SIZES;
BENCHMARK(BM_NlohmannCopy) SIZES;
BENCHMARK(BM_BoostParse) SIZES;
BENCHMARK(BM_BoostParseMonotonic) SIZES;
BENCHMARK(BM_BoostWrite) SIZES;
BENCHMARK(BM_BoostCopy) SIZES;
BENCHMARK(BM_SimdjsonParse) SIZES;
BENCHMARK(BM_SimdjsonParseIntoJson) SIZES;

}  // namespace
}  // namespace tambolin::bench
