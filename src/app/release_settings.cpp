/*
 * Copies the constants fixed in the build namespace into a fresh Settings value, field by field,
 * so callers handle one plain object.
 */
#include "app/release_settings.h"

#include "tambolin/build_settings.h"

namespace tambolin {

Settings release_settings() {
  Settings s;
  s.api_base = build::kApiBase;
  s.identity_base = build::kIdentityBase;
  s.identity_api_key = build::kIdentityApiKey;
  s.secure_token_base = build::kSecureTokenBase;
  s.site_base = build::kSiteBase;
  s.support_chat = build::kSupportChat;
  s.app_identifier = build::kAppIdentifier;
  return s;
}

}  // namespace tambolin
