#include "support/fake_media_routes.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "account/device_id.h"

namespace tambolin::testing {

struct FakeMediaRoutes::State {
  mutable std::mutex mutex;
  TokenCheck token_check;
  std::map<std::string, std::size_t> sizes;
  std::map<std::string, std::string> contents;
  std::map<std::string, Failure> failures;
  std::deque<ScriptedReply> scripted;
  std::size_t pace = 0;
};

namespace {

constexpr std::string_view kItemKey = "item_id=";

// The item id of a query made of the one key "item_id"; nullopt for any other query.
std::optional<std::string> item_id_of(const std::string& query) {
  if (!query.starts_with(kItemKey) || query.find('&') != std::string::npos) return std::nullopt;
  std::string id = query.substr(kItemKey.size());
  if (id.empty()) return std::nullopt;
  return id;
}

std::optional<std::uint64_t> number_of(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct ByteRange {
  std::size_t first = 0;
  std::size_t last = 0;  // inclusive
};

// One range "bytes=S-E", "bytes=S-" or "bytes=-N" against `size` bytes. nullopt: no usable
// range (serve everything, as a server may ignore a Range it does not understand).
// A range that starts past the end is reported as unsatisfiable.
struct RangeAnswer {
  bool unsatisfiable = false;
  std::optional<ByteRange> range;
};

RangeAnswer resolve_range(std::string_view value, std::size_t size) {
  if (!value.starts_with("bytes=")) return {};
  value.remove_prefix(6);
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view start_text = value.substr(0, dash);
  const std::string_view end_text = value.substr(dash + 1);
  if (start_text.empty()) {
    const auto suffix = number_of(end_text);
    if (!suffix) return {};
    if (*suffix == 0 || size == 0) return {.unsatisfiable = true, .range = std::nullopt};
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(*suffix, size));
    return {.unsatisfiable = false, .range = ByteRange{size - length, size - 1}};
  }
  const auto start = number_of(start_text);
  if (!start) return {};
  std::uint64_t end = size == 0 ? 0 : size - 1;
  if (!end_text.empty()) {
    const auto stated = number_of(end_text);
    if (!stated || *stated < *start) return {};
    end = std::min<std::uint64_t>(*stated, end);
  }
  if (*start >= size) return {.unsatisfiable = true, .range = std::nullopt};
  return {.unsatisfiable = false, .range = ByteRange{static_cast<std::size_t>(*start), static_cast<std::size_t>(end)}};
}

ScriptedReply audio_reply(int status, std::string body) {
  ScriptedReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", FakeMediaRoutes::kContentType}, {"Accept-Ranges", "bytes"}};
  reply.body = std::move(body);
  return reply;
}

ScriptedReply serve_item(const std::string& content, const std::optional<std::string>& range_header) {
  const RangeAnswer answer =
      range_header ? resolve_range(*range_header, content.size()) : RangeAnswer{};
  if (answer.unsatisfiable) {
    ScriptedReply reply = ScriptedReply::empty(416);
    reply.headers = {{"Content-Range", "bytes */" + std::to_string(content.size())}};
    return reply;
  }
  if (!answer.range) return audio_reply(200, content);
  const ByteRange range = *answer.range;
  ScriptedReply reply = audio_reply(206, content.substr(range.first, range.last - range.first + 1));
  reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                  std::to_string(range.last) + "/" +
                                                  std::to_string(content.size()));
  return reply;
}

ScriptedReply failure_reply(FakeMediaRoutes::Failure failure, const std::string& content) {
  switch (failure) {
    case FakeMediaRoutes::Failure::unauthorized: return ScriptedReply::text(401, "text/plain", "expired");
    case FakeMediaRoutes::Failure::forbidden: return ScriptedReply::text(403, "text/plain", "forbidden");
    case FakeMediaRoutes::Failure::not_found: return ScriptedReply::text(404, "text/plain", "missing");
    case FakeMediaRoutes::Failure::stall_after_head: {
      const std::size_t sent = std::min<std::size_t>(content.size() / 2, 1024);
      ScriptedReply reply = ScriptedReply::head_then_stall(200, content.substr(0, sent), content.size());
      reply.headers = {{"Content-Type", FakeMediaRoutes::kContentType}, {"Accept-Ranges", "bytes"}};
      return reply;
    }
  }
  return ScriptedReply::empty(500);
}

}  // namespace

std::string FakeMediaRoutes::deterministic_bytes(const std::string& item_id, std::size_t size) {
  // FNV-1a of the id seeds a xorshift generator: every item has its own bytes, the same in
  // every run.
  std::uint64_t state = 14695981039346656037ULL;
  for (const char c : item_id) {
    state ^= static_cast<unsigned char>(c);
    state *= 1099511628211ULL;
  }
  if (state == 0) state = 1;
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(static_cast<unsigned char>(state >> 24));
  }
  return bytes;
}

FakeMediaRoutes::FakeMediaRoutes(FakeService& service)
    : service_(&service), state_(std::make_shared<State>()) {
  service.route("GET", kStreamPath, [state = state_](const HttpRequest& request) {
    const auto item_id = item_id_of(request.query);
    if (!item_id) return ScriptedReply::text(400, "text/plain", "item_id");

    const auto authorization = request.header("Authorization");
    if (!authorization || !authorization->starts_with("Bearer ") || request.header_count("Authorization") != 1) {
      return ScriptedReply::text(401, "text/plain", "token");
    }
    const std::string token = authorization->substr(7);
    TokenCheck check;
    {
      const std::lock_guard lock(state->mutex);
      check = state->token_check;
    }
    // Checked outside the lock: the check may take locks of its own.
    const bool accepted = check ? check(token) : !token.empty();
    if (!accepted) return ScriptedReply::text(401, "text/plain", "token");

    const auto device = request.header("X-Tambolin-Device");
    const auto platform = request.header("X-Tambolin-Platform");
    if (!device || !is_uuid_text(*device) || platform != std::optional<std::string>("windows")) {
      return ScriptedReply::text(403, "text/plain", "device");
    }

    std::size_t size = kDefaultSize;
    std::size_t pace = 0;
    std::optional<std::string> content;
    {
      const std::lock_guard lock(state->mutex);
      if (!state->scripted.empty()) {
        ScriptedReply reply = std::move(state->scripted.front());
        state->scripted.pop_front();
        return reply;
      }
      pace = state->pace;
      if (const auto found = state->sizes.find(*item_id); found != state->sizes.end()) size = found->second;
      if (const auto given = state->contents.find(*item_id); given != state->contents.end()) content = given->second;
      if (const auto failed = state->failures.find(*item_id); failed != state->failures.end()) {
        return failure_reply(failed->second, content ? *content : deterministic_bytes(*item_id, size));
      }
    }
    if (request.header_count("Range") > 1) return ScriptedReply::text(400, "text/plain", "range");
    ScriptedReply reply = serve_item(content ? *content : deterministic_bytes(*item_id, size), request.header("Range"));
    reply.body_bytes_per_second = pace;
    return reply;
  });
}

void FakeMediaRoutes::accept_tokens_with(TokenCheck check) {
  const std::lock_guard lock(state_->mutex);
  state_->token_check = std::move(check);
}

void FakeMediaRoutes::set_item_size(const std::string& item_id, std::size_t size) {
  const std::lock_guard lock(state_->mutex);
  state_->sizes[item_id] = size;
}

void FakeMediaRoutes::set_item_content(const std::string& item_id, std::string content) {
  const std::lock_guard lock(state_->mutex);
  state_->contents[item_id] = std::move(content);
}

void FakeMediaRoutes::set_pace(std::size_t bytes_per_second) {
  const std::lock_guard lock(state_->mutex);
  state_->pace = bytes_per_second;
}

void FakeMediaRoutes::fail_item(const std::string& item_id, Failure failure) {
  const std::lock_guard lock(state_->mutex);
  state_->failures[item_id] = failure;
}

void FakeMediaRoutes::clear_failure(const std::string& item_id) {
  const std::lock_guard lock(state_->mutex);
  state_->failures.erase(item_id);
}

void FakeMediaRoutes::script_next(ScriptedReply reply) {
  const std::lock_guard lock(state_->mutex);
  state_->scripted.push_back(std::move(reply));
}

std::string FakeMediaRoutes::bytes_of(const std::string& item_id) const {
  std::size_t size = kDefaultSize;
  {
    const std::lock_guard lock(state_->mutex);
    if (const auto given = state_->contents.find(item_id); given != state_->contents.end()) return given->second;
    if (const auto found = state_->sizes.find(item_id); found != state_->sizes.end()) size = found->second;
  }
  return deterministic_bytes(item_id, size);
}

std::vector<HttpRequest> FakeMediaRoutes::requests() const { return service_->requests_to(kStreamPath); }

}  // namespace tambolin::testing
