// A sync run against its floor: the network work alone. Each iteration is one interleaved pair,
// in alternating order:
// - the sync run of `changes` queued changes, as the command `sync_workspace` answers it (the
//   token renewal, the POSTs, the final fetch, the stored copies and the view's text);
// - a plain libcurl loop of the same POSTs to the same fake service, followed by one fetch of
//   the library, its body read whole and nothing more.
// Both sides start from the same state: the same changes queued in the store, the service's
// library as the store's snapshot holds it, the offline copy of an earlier fetch on disk and a
// view published in the session. Sizes: 1,000, 5,000 and 20,000 library tracks, with 200
// playlists of 100 tracks; 1 change (the page syncs after every edit) and 300 changes; and at
// 5,000 tracks no change at all (the page's background sync every 30 s), where the run fetches
// the very library it stored before.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account/http_client.h"
#include "account/saved_session.h"
#include "app/command_bodies.h"
#include "app/command_table.h"
#include "app/page_views.h"
#include "bench_library.h"
#include "bench_smoke.h"
#include "platform/user_key_protector.h"
#include "support/fake_identity_routes.h"
#include "support/fake_library_routes.h"
#include "support/fake_service.h"
#include "workspace/home_loading.h"
#include "workspace/sync_engine.h"
#include "workspace/sync_requests.h"

namespace tambolin::bench {
namespace {

using testing::FakeIdentityRoutes;
using testing::FakeLibraryRoutes;
using testing::FakeService;

constexpr const char* kPassword = "clave-segura-1";

// The library, the fake service that plays the identity services and the library API, and an
// account signed in against both.
class SyncBench {
 public:
  explicit SyncBench(int tracks) : library_(tracks, 0) {
    if (!service_.start()) throw std::runtime_error("service");
    identity_.install(service_);
    routes_ = std::make_unique<FakeLibraryRoutes>(service_);
    routes_->resolve_accounts_with(
        [id = identity_](const std::string& token) { return id.account_of_id_token(token); });
    AppHandle& app = library_.app();
    app.settings.api_base = routes_->api_base();
    app.settings.identity_base = service_.base_url();
    app.settings.secure_token_base = service_.base_url();
    app.settings.identity_api_key = testing::kFakeIdentityApiKey;
    app.settings.api_timeout = std::chrono::seconds(25);
    app.protector = std::make_shared<UserKeyProtector>(app.folders);
    identity_.add_account(library_.account().email, kPassword);
    sign_in();
    // An earlier fetch: the offline copy exists and the page shows a view.
    reset(0);
    const auto first = sync_answer();
    if (!first || !last_run_sent_) throw std::runtime_error("first sync");
  }

  // The stated state both sides start from: `changes` fresh changes queued, no sync error, the
  // store's snapshot and the service's library both the benchmark's library.
  void reset(int changes) {
    routes_->set_home(library_.account().email, library_.home());
    // A run without changes leaves that state as it found it: writing the store again would make
    // the next run read the whole library back, which no quiet program does.
    if (changes == 0 && settled_) return;
    auto store = library_.open();
    if (!execute_statement(store, "UPDATE snapshot SET data=?1 WHERE id=1", {ByteView(library_.sealed_snapshot())}) ||
        !execute_store_batch(store, "DELETE FROM sync_error; DELETE FROM acknowledged;")) {
      throw std::runtime_error("reset");
    }
    library_.requeue(store, changes);
    settled_ = false;
  }

  // After a run: whether the store now holds the stated state of no changes.
  void ran(int changes) { settled_ = changes == 0; }

  // The bodies the run sends, in order, with the current identity token, and the fetch's.
  struct Requests {
    std::vector<std::pair<std::string, std::string>> posts;
    std::string home_url;
    std::string home_body;
  };
  Requests requests() {
    auto store = library_.open();
    auto queue = read_outbox(store).value();
    const std::string token = require_id_token(session_).value();
    Requests out;
    for (const OutboxEntry& entry : queue) {
      auto request = sync_request_for(entry.operation).value();
      request.body["id_token"] = token;
      out.posts.emplace_back(library_.app().settings.api_base + "/" + request.endpoint, to_json_text(request.body));
    }
    out.home_url = library_.app().settings.api_base + "/app-home.php";
    out.home_body = to_json_text(Json{{"id_token", token}, {"platform", "windows"}});
    return out;
  }

  // The program's body of the command `sync_workspace`, and its answer's text as the shell
  // writes it for the page, which holds the view the previous run answered (the page syncs
  // after each edit), so the text carries only the view's changed parts; nullopt when the run
  // did not end with every change sent.
  std::optional<std::string> sync_answer() {
    auto answer = (*sync_body_)(library_.app(), session_, no_arguments_);
    if (!answer) return std::nullopt;
    last_run_sent_ = all_sent(*answer);
    page_.page_seen(kPage);
    return page_.reply_text(kPage, answer);
  }

  // The fake service's own work in the fetch that ends either side: writing its library, as it
  // now stands, as JSON text. Both sides wait for it; a service that keeps the text ready
  // would not make them.
  double service_write_seconds() const {
    const auto home = routes_->home_of(library_.account().email);
    if (!home) throw std::runtime_error("service library");
    const auto began = std::chrono::steady_clock::now();
    const std::string text = to_json_text(*home);
    benchmark::DoNotOptimize(text.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  }

  // Whether the last answer showed every change sent and no sync error.
  bool last_run_sent() const { return last_run_sent_; }

 private:
  // Read from the answer's view, not from the reply's text, which may carry only changed parts.
  static bool all_sent(const CommandValue& answer) {
    const auto& kept = answer.kept_view();
    const Json& view = kept && kept->view ? *kept->view : answer.json();
    if (!view.is_object() || !view.contains("sync")) return false;
    const Json& sync = view.at("sync");
    return sync.is_object() && sync.contains("pending") && sync.at("pending") == 0 &&
           sync.contains("message") && sync.at("message").is_null();
  }

  void sign_in() {
    const SignedInSession& account = library_.account();
    auto client = build_http_client(std::chrono::seconds(10)).value();
    const Json form{{"email", account.email}, {"password", kPassword}, {"returnSecureToken", true}};
    const HttpReply reply = client.post(
        service_.base_url() + FakeIdentityRoutes::kSignInPath + "?key=" + testing::kFakeIdentityApiKey,
        {{"Content-Type", "application/json"}}, to_json_text(form));
    const Json tokens = Json::parse(reply.body);
    if (!save_session(library_.app(), SavedSession{account.email, tokens["refreshToken"], account.key})) {
      throw std::runtime_error("saved session");
    }
    SignedInSession signed_in = account;
    signed_in.id_token = tokens["idToken"].get<std::string>();
    auto held = lock_session(session_);
    held.value().signed_in() = signed_in;
  }

  static constexpr const char* kPage = "bench-page";
  bool last_run_sent_ = false;
  bool settled_ = false;
  const CommandBody* sync_body_ = program_command_bodies().find("sync_workspace");
  const DecodedArgs no_arguments_ =
      decode_arguments(*find_command_spec("sync_workspace"), Json::object()).value();
  BenchLibrary library_;
  FakeService service_;
  FakeIdentityRoutes identity_;
  std::unique_ptr<FakeLibraryRoutes> routes_;
  Session session_;
  PageViews page_;
};

SyncBench& bench_for(int tracks) {
  static std::map<int, std::unique_ptr<SyncBench>> benches;
  auto& found = benches[tracks];
  if (!found) found = std::make_unique<SyncBench>(tracks);
  return *found;
}

std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

// The floor: the same POSTs and one fetch of the library through one libcurl handle, which
// keeps its connection as the run's client does. False when a request failed.
bool plain_loop(CURL* curl, curl_slist* headers, const SyncBench::Requests& requests) {
  std::string reply;
  const auto post = [&](const std::string& url, const std::string& body) {
    reply.clear();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    long status = 0;
    return curl_easy_perform(curl) == CURLE_OK &&
           curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  };
  for (const auto& [url, body] : requests.posts) {
    if (!post(url, body)) return false;
  }
  return post(requests.home_url, requests.home_body) && reply.size() > 1000;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point began) {
  return std::chrono::duration<double>(Clock::now() - began).count();
}

// One pair per iteration; the iteration's time is the sync run's. Counters: the medians of
// both sides in milliseconds, the median, least and greatest ratio of a pair, and the same
// ratios with the fake service's writing of its library taken off both sides.
void BM_SyncOverNetworkFloor(benchmark::State& state) {
  SyncBench& bench = bench_for(static_cast<int>(state.range(0)));
  const int changes = static_cast<int>(state.range(1));
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  std::vector<double> runs;
  std::vector<double> floors;
  std::vector<double> ratios;
  std::vector<double> service_writes;
  std::vector<double> net_ratios;
  bool run_first = true;
  for (auto _ : state) {
    double run = 0;
    double floor = 0;
    for (int side = 0; side < 2; ++side) {
      bench.reset(changes);
      const bool is_run = (side == 0) == run_first;
      if (is_run) {
        const auto began = Clock::now();
        const std::optional<std::string> answer = bench.sync_answer();
        run = seconds_since(began);
        bench.ran(changes);
        if (!answer || !bench.last_run_sent()) state.SkipWithError("the run did not send everything");
      } else {
        const auto requests = bench.requests();
        const auto began = Clock::now();
        const bool done = plain_loop(curl, headers, requests);
        floor = seconds_since(began);
        if (!done) state.SkipWithError("a plain request failed");
        service_writes.push_back(bench.service_write_seconds());
      }
    }
    run_first = !run_first;
    state.SetIterationTime(run);
    runs.push_back(run);
    floors.push_back(floor);
    ratios.push_back(run / floor);
    net_ratios.push_back((run - service_writes.back()) / (floor - service_writes.back()));
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  state.counters["run_ms"] = median(runs) * 1e3;
  state.counters["floor_ms"] = median(floors) * 1e3;
  state.counters["ratio"] = median(ratios);
  state.counters["ratio_min"] = *std::ranges::min_element(ratios);
  state.counters["ratio_max"] = *std::ranges::max_element(ratios);
  // The same pairs without the fake's writing of its library on either side.
  state.counters["service_write_ms"] = median(service_writes) * 1e3;
  state.counters["net_ratio"] = median(net_ratios);
  state.counters["net_ratio_min"] = *std::ranges::min_element(net_ratios);
  state.counters["net_ratio_max"] = *std::ranges::max_element(net_ratios);
}

BENCHMARK(BM_SyncOverNetworkFloor)
    ->ArgNames({"tracks", "changes"})
    ->Args({5000, 0})
    ->Args({1000, 1})
    ->Args({5000, 1})
    ->Args({20000, 1})
    ->Args({1000, 300})
    ->Args({5000, 300})
    ->Args({20000, 300})
    ->Iterations(iterations(7))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tambolin::bench
