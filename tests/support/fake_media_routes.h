#pragma once
// The service's media endpoint on the fake service: GET /api/stream-pro-track.php?item_id=...
// It checks the bearer token and the device headers, serves deterministic audio bytes per item
// with byte ranges, and can be told to fail for an item or for the next request.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_service.h"

namespace tambolin::testing {

class FakeMediaRoutes {
 public:
  static constexpr const char* kStreamPath = "/api/stream-pro-track.php";
  static constexpr const char* kContentType = "audio/mpeg";
  // Items without a size of their own have this many bytes.
  static constexpr std::size_t kDefaultSize = 40'000;

  // How an item keeps failing until told otherwise.
  enum class Failure {
    unauthorized,      // 401, as for an expired token
    forbidden,         // 403, as for an item the account may not play
    not_found,         // 404
    stall_after_head,  // 200 with the full length announced, a first part of the body, then silence
  };

  // Decides whether a bearer token is accepted; a refused token gets a 401.
  using TokenCheck = std::function<bool(const std::string& id_token)>;

  // Registers the route on `service`; it stays valid after this object goes.
  explicit FakeMediaRoutes(FakeService& service);

  // By default every non-empty token is accepted.
  void accept_tokens_with(TokenCheck check);

  void set_item_size(const std::string& item_id, std::size_t size);
  // The item serves `content` (real audio, for a test that plays it) instead of its
  // deterministic bytes.
  void set_item_content(const std::string& item_id, std::string content);
  // Every item's audio then leaves at `bytes_per_second`, as over a slow link (0: at once).
  void set_pace(std::size_t bytes_per_second);
  void fail_item(const std::string& item_id, Failure failure);
  void clear_failure(const std::string& item_id);
  // The next request with valid credentials gets `reply` instead of its normal answer; several
  // scripted replies are used in order.
  void script_next(ScriptedReply reply);

  // The bytes the endpoint serves for `item_id` (its whole content).
  std::string bytes_of(const std::string& item_id) const;
  // The same bytes for a size chosen by the caller, without asking any route object.
  static std::string deterministic_bytes(const std::string& item_id, std::size_t size);

  // Every request the endpoint received, in order.
  std::vector<HttpRequest> requests() const;

  // The API base address to put in the settings: the service's address followed by "/api".
  std::string api_base() const { return service_->base_url() + "/api"; }

 private:
  struct State;
  FakeService* service_;  // not owned; outlives this object in every use
  std::shared_ptr<State> state_;
};

}  // namespace tambolin::testing
