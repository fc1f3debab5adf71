/*
 * Checks a request's target and Host values against the listener's own token and port.
 */
#include "platform/loopback_door.h"

#include <openssl/crypto.h>

#include <string>

namespace tambolin {

std::optional<std::string_view> path_after_token(std::string_view target, std::string_view token) {
  // For the token "abcd" this is 6: "/abcd/x" has its second slash at index 5, and "/x" is
  // returned.
  const std::size_t prefix = token.size() + 2;  // "/" token "/"
  if (target.size() < prefix || target.front() != '/' || target[prefix - 1] != '/') return std::nullopt;
  if (CRYPTO_memcmp(target.data() + 1, token.data(), token.size()) != 0) return std::nullopt;
  return target.substr(prefix - 1);
}

bool host_is_ours(std::span<const std::string_view> host_values, std::uint16_t port) {
  return host_values.size() == 1 && host_values.front() == "127.0.0.1:" + std::to_string(port);
}

}  // namespace tambolin
