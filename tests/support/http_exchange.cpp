/*
 * Looks up request headers without regard to case and builds scripted replies, leaving
 * Content-Length for `reply_head` to derive from the body or the announced length.
 */
#include "support/http_exchange.h"

#include <algorithm>
#include <cctype>

namespace tambolin::testing {

bool same_header_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // The casts matter: std::tolower is undefined for negative values other than EOF, which a
    // plain char above 127 can be.
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (same_header_name(field, name)) return value;
  }
  return std::nullopt;
}

std::size_t HttpRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::ranges::count_if(
      headers, [&](const auto& field) { return same_header_name(field.first, name); }));
}

ScriptedReply ScriptedReply::json(const Json& value, int status) {
  return text(status, "application/json", to_json_text(value));
}

ScriptedReply ScriptedReply::text(int status, std::string content_type, std::string body) {
  ScriptedReply reply;
  reply.status = status;
  reply.headers.emplace_back("Content-Type", std::move(content_type));
  reply.body = std::move(body);
  return reply;
}

ScriptedReply ScriptedReply::empty(int status) {
  ScriptedReply reply;
  reply.status = status;
  return reply;
}

ScriptedReply ScriptedReply::never_answer() {
  ScriptedReply reply;
  reply.kind = Kind::never_answer;
  return reply;
}

ScriptedReply ScriptedReply::head_then_stall(int status, std::string sent_part,
                                             std::size_t announced_length) {
  ScriptedReply reply;
  reply.kind = Kind::head_then_stall;
  reply.status = status;
  reply.headers.emplace_back("Content-Type", "application/json");
  reply.body = std::move(sent_part);
  // Announces at least one byte more than is sent, so the client is left waiting: a 10-byte part
  // with an announced length of 5 goes out as 11.
  reply.announced_length = std::max(announced_length, reply.body.size() + 1);
  return reply;
}

}  // namespace tambolin::testing
