#include "account/identity_records.h"

#include <array>
#include <cstddef>
#include <utility>

#include "core/json.h"

namespace tambolin {
namespace {

// The texts of the named members, in the order of `names`; nullopt when the body breaks a rule.
template <std::size_t N>
std::optional<std::array<std::string, N>> read_text_members(std::string_view body,
                                                            const std::array<const char*, N>& names) {
  // The JSON reader would skip a byte-order mark; a JSON text has none.
  if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // The parsed object keeps only the last of a repeated member, so count them as they pass.
  std::array<int, N> seen{};
  auto watch = [&](const std::string& name) {
    for (std::size_t i = 0; i < N; ++i) {
      if (name == names[i]) ++seen[i];
    }
  };
  const auto parsed = read_json(body, {.refuse_repeated_members = false,
                                       .on_top_level_member = watch,
                                       .added_to_object = {},
                                       .bound_memory_by_size = true});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& value = *parsed;

  std::array<std::string, N> texts;
  for (std::size_t i = 0; i < N; ++i) {
    if (seen[i] != 1) return std::nullopt;
    const auto member = value.find(names[i]);
    if (member == value.end() || !member->is_string()) return std::nullopt;
    texts[i] = member->template get<std::string>();
  }
  return texts;
}

}  // namespace

std::optional<FirebaseLogin> read_firebase_login(std::string_view body) {
  auto texts = read_text_members<3>(body, {"idToken", "refreshToken", "email"});
  if (!texts) return std::nullopt;
  return FirebaseLogin{std::move((*texts)[0]), std::move((*texts)[1]), std::move((*texts)[2])};
}

std::optional<FirebaseRefresh> read_firebase_refresh(std::string_view body) {
  auto texts = read_text_members<2>(body, {"id_token", "refresh_token"});
  if (!texts) return std::nullopt;
  return FirebaseRefresh{std::move((*texts)[0]), std::move((*texts)[1])};
}

}  // namespace tambolin
