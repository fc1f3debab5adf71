// Peak memory of the command `load_home` (load_home_view_shared: the view it answers is the
// published one, shared, not a copy) reading one reply from the fake service on 127.0.0.1, by the
// shape of the reply, each against the benchmark library (bench_library.h) grown or shrunk to
// the same size of text (the largest of them that is not longer):
// - library_*: the benchmark library of 20,000 tracks, of as many tracks as the JSON value
//   limit allows, and of as many as fit in the 32 MiB reply cap;
// - one_text: one text member filling the reply cap, the floor of the path (the reply's bytes
//   are held a few times over on the way: by the service, the client, the offline copy and the
//   store);
// - nested_arrays, empty_objects, empty_arrays, zeros, empty_texts, small_members,
//   one_member_objects, empty_playlists, long_names (objects of 16 members of 16-byte names, each
//   kept twice with the object's index), long_names_and_texts (the same with 16-byte texts): the
//   values that cost the most memory per byte of text, inside an otherwise plain home record,
//   filling the reply cap (`*_at_reply_cap`) or as many as the value limit allows
//   (`*_at_value_limit`);
// - densest_read_*: the shapes found to cost the most while still within the memory a reply of
//   their size may build, filling the reply cap;
// - imported_library_at_reply_cap: the benchmark library made of imported tracks, filling the
//   reply cap;
// - bare_imported_tracks_*: tracks of nothing but `source` "windows_local" in one playlist, which
//   the availability pass grows by four members each.
// Each reply is made in a child process and read through load_home in another, since a
// process's peak only grows; the library of the same size is read the same way, before or after
// it (in turn from one shape to the next). The counter `peak_MiB` is the rise of the
// reading process's peak resident memory over the call, `library_peak_MiB` the same for the
// library, `ratio` their quotient (goal: at most 1.5), `values_and_names` how many JSON values
// and member names the reply holds, `read` 1 when load_home answered a view (the label gives its
// failure text otherwise; `library_read` likewise for the library).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account/http_client.h"
#include "account/session.h"
#include "bench_library.h"
#include "platform/app_folders.h"
#include "platform/app_handle.h"
#include "support/big_json.h"
#include "support/fake_service.h"
#include "support/temp_folder.h"
#include "workspace/home_loading.h"

namespace tambolin::bench {
namespace {

// Counts the values and member names of a text as it is read, without building them: the
// measuring process must not have held more memory before the call than the call itself needs.
struct ValueCounter {
  std::size_t values = 0;
  bool value() { return ++values, true; }
  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(Json::number_integer_t) { return value(); }
  bool number_unsigned(Json::number_unsigned_t) { return value(); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return value(); }
  bool string(Json::string_t&) { return value(); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return value(); }
  bool start_array(std::size_t) { return value(); }
  bool end_object() { return true; }
  bool end_array() { return true; }
  bool key(Json::string_t&) { return value(); }
  template <class Error>
  bool parse_error(std::size_t, const std::string&, const Error&) { return false; }
};

std::size_t values_in(const std::string& text) {
  ValueCounter counter;
  Json::sax_parse(text.begin(), text.end(), &counter);
  return counter.values;
}

// Room under the cap for the record around the filling.
constexpr std::size_t kFill = kMaxReplyBodyBytes - 4096;
// Room under the value limit for the record around the filling (17 values and names).
constexpr std::size_t kFillValues = kMaxJsonValuesAndNames - 100;

std::string home_around(const std::string& filling) {
  return R"({"ok":true,"display_name":"Ana","email":"ana@example.com","playlists":[],"library_tracks":[],)"
         R"("imported_tracks":[],"pad_catalog":[],"filling":)" +
         filling + "}";
}

std::string list_of(const std::string& element, std::size_t count) {
  std::string text;
  text.reserve(count * (element.size() + 1) + 2);
  text += '[';
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += element;
  }
  return text + ']';
}

std::string object_of_small_members() {
  std::string object = "{";
  for (int i = 0; i < 1000; ++i) object += (i > 0 ? ",\"" : "\"") + std::to_string(i) + "\":0";
  return object + "}";
}

// The benchmark library with every track an imported one, as the import makes it (14
// members, three of the four availability flags), listed in `imported_tracks` instead of
// `library_tracks`: a library of the user's own files.
Json make_imported_home(int tracks) {
  Json home = make_home(tracks);
  const auto imported = [](const Json& track) {
    std::string digits = std::to_string(std::hash<std::string>{}(track["id"].get<std::string>()));
    digits.resize(64, '0');
    Json t = Json::object();
    t["id"] = "LOCAL-W-" + digits;
    t["title"] = track["title"];
    t["artist"] = track["artist"];
    t["original_filename"] = track["title"].get<std::string>() + ".mp3";
    t["duration_seconds"] = track["duration_seconds"];
    t["source"] = "windows_local";
    for (const char* empty : {"genre", "cover_url", "audio_url", "lyrics"}) t[empty] = "";
    for (const char* flag : {"available_app", "can_play_full", "can_add_to_playlist"}) t[flag] = true;
    t["access_tier"] = "windows_local";
    return t;
  };
  for (Json& playlist : home["playlists"]) {
    for (Json& track : playlist["tracks"]) track = imported(track);
  }
  Json list = Json::array();
  for (const Json& track : home["library_tracks"]) list.push_back(imported(track));
  home["imported_tracks"] = std::move(list);
  home["library_tracks"] = Json::array();
  return home;
}

// The library grows by tracks; its playlists and pads stay as the other benchmarks have them.
// The largest library of at most `bytes` of text and `values` values and names.
std::string library_reply(std::size_t bytes, std::size_t values, Json (*make)(int) = make_home) {
  int tracks = 20'000;
  std::string text = to_json_text(make(tracks));
  for (int step = 8'000; step >= 250;) {
    auto larger = to_json_text(make(tracks + step));
    if (larger.size() > bytes || values_in(larger) > values) {
      step /= 2;
      continue;
    }
    tracks += step;
    text = std::move(larger);
  }
  return text;
}

// The benchmark library grown or shrunk by tracks to at most `bytes` of text, within about 1%;
// under the size of one track in each playlist, with as many of its playlists as fit.
std::string library_of_size(std::size_t bytes) {
  const auto text_of = [](int tracks) { return to_json_text(make_home(tracks)); };
  // Each track adds about as much text as the next: two sizes give the step, then a few
  // smaller libraries find one that fits.
  const auto small = static_cast<double>(text_of(1'000).size());
  const auto per_track = (static_cast<double>(text_of(21'000).size()) - small) / 20'000.0;
  int tracks = std::max(1, 1'000 + static_cast<int>((static_cast<double>(bytes) - small) / per_track));
  std::string text = text_of(tracks);
  while (text.size() > bytes && tracks > 1) {
    tracks = std::max(1, tracks - std::max(1, tracks / 100));
    text = text_of(tracks);
  }
  if (text.size() <= bytes) return text;
  Json home = make_home(1);
  auto& playlists = home["playlists"];
  while (playlists.size() > 1 && to_json_text(home).size() > bytes) playlists.erase(playlists.size() - 1);
  return to_json_text(home);
}

std::string bare_imported_tracks(std::size_t count) {
  const std::string tracks = list_of(R"({"source":"windows_local"})", count);
  return R"({"ok":true,"display_name":"Ana","email":"ana@example.com","playlists":[{"id":"PL-1",)"
         R"("name":"Importadas","type":"custom","tracks":)" +
         tracks + R"(,"pads":["","","","","",""]}],"library_tracks":[],"imported_tracks":[],"pad_catalog":[]})";
}

std::size_t peak_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

struct Reading {
  std::size_t peak_rise = 0;
  std::size_t reply_bytes = 0;
  std::size_t values = 0;
  bool read = false;
  std::array<char, 200> failure{};
};

// Runs `work` in a child process and waits for it; false when it failed or died.
bool in_child(const std::function<bool()>& work) {
  const pid_t child = fork();
  if (child == 0) _exit(work() ? 0 : 1);
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Serves the reply in `file`, signs an account in and loads its home. Run in a process that
// made nothing large before.
Reading read_in_this_process(const std::filesystem::path& file) {
  Reading reading;
  std::string reply(std::filesystem::file_size(file), '\0');
  std::ifstream(file, std::ios::binary).read(reply.data(), static_cast<std::streamsize>(reply.size()));
  reading.reply_bytes = reply.size();
  reading.values = values_in(reply);
  testing::FakeService service;
  if (!service.start()) throw std::runtime_error("service");
  service.route("POST", "/api/app-home.php", [&reply](const testing::HttpRequest&) {
    return testing::ScriptedReply::text(200, "application/json", reply);
  });
  testing::TempFolder folder;
  AppHandle app;
  app.folders = std::make_shared<FixedAppFolders>(folder.path());
  app.settings.api_base = service.base_url() + "/api";
  app.settings.api_timeout = std::chrono::seconds(120);
  Session session;
  SignedInSession account;
  account.email = "ana@example.com";
  account.id_token = "token-1";
  account.key.fill(7);
  lock_session(session).value().signed_in() = account;

  const auto before = peak_bytes();
  auto view = load_home_view_shared(app, session);
  reading.peak_rise = peak_bytes() - before;
  reading.read = static_cast<bool>(view);
  if (!view) std::snprintf(reading.failure.data(), reading.failure.size(), "%s", view.error().c_str());
  return reading;
}

// Reads the reply in `file` through load_home in a process forked from this small one, which
// reports through a pipe; nullopt when that process failed.
std::optional<Reading> reading_of(const std::filesystem::path& file) {
  int channel[2];
  if (pipe(channel) != 0) return std::nullopt;
  const bool ran = in_child([&] {
    const Reading reading = read_in_this_process(file);
    return write(channel[1], &reading, sizeof reading) == static_cast<ssize_t>(sizeof reading);
  });
  close(channel[1]);
  Reading reading;
  const bool received = read(channel[0], &reading, sizeof reading) == static_cast<ssize_t>(sizeof reading);
  close(channel[0]);
  if (!ran || !received) return std::nullopt;
  return reading;
}

double in_mib(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// One process makes the reply and leaves it in a file, another the library of its size; each is
// read by a process of its own, in the order given.
void peak_of_load_home(benchmark::State& state, const std::function<std::string()>& make_reply, bool library_first) {
  const testing::TempFolder folder;
  const auto file = folder.path() / "reply.json";
  const auto library_file = folder.path() / "library.json";
  for (auto _ : state) {
    if (!in_child([&] {
          const std::string reply = make_reply();
          return static_cast<bool>(std::ofstream(file, std::ios::binary) << reply);
        })) {
      return state.SkipWithError("making the reply failed");
    }
    if (!in_child([&] {
          const std::string library = library_of_size(std::filesystem::file_size(file));
          return static_cast<bool>(std::ofstream(library_file, std::ios::binary) << library);
        })) {
      return state.SkipWithError("making the library failed");
    }
    std::optional<Reading> library;
    if (library_first) library = reading_of(library_file);
    const std::optional<Reading> reading = reading_of(file);
    if (!library_first) library = reading_of(library_file);
    if (!reading || !library) return state.SkipWithError("the measuring process failed");
    state.counters["peak_MiB"] = in_mib(reading->peak_rise);
    state.counters["reply_MiB"] = in_mib(reading->reply_bytes);
    state.counters["values_and_names"] = static_cast<double>(reading->values);
    state.counters["read"] = reading->read ? 1 : 0;
    state.counters["library_peak_MiB"] = in_mib(library->peak_rise);
    state.counters["library_MiB"] = in_mib(library->reply_bytes);
    state.counters["library_read"] = library->read ? 1 : 0;
    state.counters["ratio"] = static_cast<double>(reading->peak_rise) / static_cast<double>(library->peak_rise);
    std::string label = reading->read ? "" : reading->failure.data();
    if (!library->read) label += std::string(" (library: ") + library->failure.data() + ")";
    state.SetLabel(label);
  }
}

void register_shapes() {
  std::vector<std::pair<std::string, std::function<std::string()>>> shapes = {
      {"library_20000_tracks", [] { return to_json_text(make_home(20'000)); }},
      {"library_at_value_limit", [] { return library_reply(kFill, kFillValues); }},
      {"library_at_reply_cap", [] { return library_reply(kFill, SIZE_MAX); }},
      {"one_text", [] { return home_around("\"" + std::string(kFill, 'a') + "\""); }},
      {"imported_library_at_reply_cap", [] { return library_reply(kFill, SIZE_MAX, make_imported_home); }},
      // Bare imported tracks in one playlist, to which the availability pass adds four members
      // each: as many as the value limit lets through as read (21.5 MiB), and as many as it
      // lets through with the added members counted.
      {"bare_imported_tracks_at_read_limit", [] { return bare_imported_tracks(kFillValues / 3); }},
      {"bare_imported_tracks_at_value_limit", [] { return bare_imported_tracks(kFillValues / 11); }},
  };
  const std::pair<const char*, std::string> cheap[] = {
      {"nested_arrays", testing::nested_arrays(500)},
      {"empty_objects", "{}"},
      {"empty_arrays", "[]"},
      {"zeros", "0"},
      {"empty_texts", "\"\""},
      {"small_members", object_of_small_members()},
      {"one_member_objects", R"({"a":0})"},
      {"empty_playlists",
       R"({"id":"PL-1000000","name":"Lista 1000000","type":"custom","tracks":[],"pads":["","","","","",""]})"},
      {"long_names", testing::object_of_named_members(16, 16, "0")},
      {"long_names_and_texts", testing::object_of_named_members(16, 16, "\"" + std::string(16, 't') + "\"")},
  };
  for (const auto& [name, element] : cheap) {
    shapes.emplace_back(std::string(name) + "_at_reply_cap",
                        [element] { return home_around(testing::list_filled_to(element, kFill)); });
    // Only where the value limit comes before the reply cap.
    const std::size_t count = kFillValues / values_in(element);
    if (count * (element.size() + 1) > kFill) continue;
    shapes.emplace_back(std::string(name) + "_at_value_limit",
                        [element, count] { return home_around(list_of(element, count)); });
  }
  // Within the memory a reply of their size may build, and of the most memory kept per byte
  // read: objects wide enough to be indexed, with names and texts just long enough to need
  // buffers of their own, and texts just past the 15 bytes held in place.
  const auto text_of = [](std::size_t length) { return "\"" + std::string(length, 't') + "\""; };
  const std::pair<const char*, std::string> densest[] = {
      {"densest_read_32_members_24_byte_names", testing::object_of_named_members(32, 24, text_of(20))},
      {"densest_read_16_members_31_byte_names", testing::object_of_named_members(16, 31, text_of(10))},
      {"densest_read_16_byte_texts", text_of(16)},
  };
  for (const auto& [name, element] : densest) {
    shapes.emplace_back(name, [element] { return home_around(testing::list_filled_to(element, kFill)); });
  }
  bool library_first = false;
  for (const auto& [name, make] : shapes) {
    benchmark::RegisterBenchmark(name.c_str(), [make, library_first](benchmark::State& state) {
      peak_of_load_home(state, make, library_first);
    })->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
    library_first = !library_first;
  }
}

const int registered = (register_shapes(), 0);

}  // namespace
}  // namespace tambolin::bench
