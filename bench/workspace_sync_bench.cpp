// A sync run of the benchmark's 300 queued changes against a plain libcurl loop that POSTs the
// same 300 bodies to the same endpoints of the same fake service, at 1,000, 5,000 and 20,000
// library tracks. The run includes what every run does besides the POSTs: the token renewal and
// the final fetch of the library. Figures are per operation (the run's time / 300).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "account/http_client.h"
#include "account/saved_session.h"
#include "bench_library.h"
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
  }

  // Puts the 300 changes back in the queue and the service's library back as it was.
  void reset() {
    routes_->set_home(library_.account().email, library_.home());
    auto store = library_.open();
    library_.requeue(store, kQueuedOperations);
  }

  // The bodies the run sends, in order, with the current identity token.
  std::vector<std::pair<std::string, std::string>> requests() {
    auto store = library_.open();
    auto queue = read_outbox(store).value();
    const std::string token = require_id_token(session_).value();
    std::vector<std::pair<std::string, std::string>> out;
    for (const OutboxEntry& entry : queue) {
      auto request = sync_request_for(entry.operation).value();
      request.body["id_token"] = token;
      out.emplace_back(library_.app().settings.api_base + "/" + request.endpoint, to_json_text(request.body));
    }
    return out;
  }

  Result<Json> sync() { return sync_outbox(library_.app(), session_, false); }

 private:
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

  BenchLibrary library_;
  FakeService service_;
  FakeIdentityRoutes identity_;
  std::unique_ptr<FakeLibraryRoutes> routes_;
  Session session_;
};

SyncBench& bench_for(int tracks) {
  static std::map<int, std::unique_ptr<SyncBench>> benches;
  auto& found = benches[tracks];
  if (!found) found = std::make_unique<SyncBench>(tracks);
  return *found;
}

std::size_t discard_body(char*, std::size_t size, std::size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(size * count, ' ');
  return size * count;
}

void report_per_operation(benchmark::State& state) {
  state.counters["per_op"] = benchmark::Counter(static_cast<double>(kQueuedOperations),
                                                benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
}

void BM_SyncRun(benchmark::State& state) {
  SyncBench& bench = bench_for(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    bench.reset();
    state.ResumeTiming();
    auto view = bench.sync();
    if (!view || (*view)["sync"]["pending"] != 0) state.SkipWithError("the run did not send everything");
  }
  report_per_operation(state);
}

// The same POSTs through one libcurl handle, which keeps its connection, as the run's client
// does.
void BM_PlainCurlLoop(benchmark::State& state) {
  SyncBench& bench = bench_for(static_cast<int>(state.range(0)));
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  std::string reply;
  for (auto _ : state) {
    state.PauseTiming();
    bench.reset();
    const auto requests = bench.requests();
    state.ResumeTiming();
    for (const auto& [url, body] : requests) {
      reply.clear();
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
      if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("POST failed");
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  report_per_operation(state);
}

BENCHMARK(BM_PlainCurlLoop)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SyncRun)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tambolin::bench
