#pragma once
// Addresses and identifiers the backend works with. The program's own values are fixed at
// build time; tests hand in their own with loopback addresses.
#include <chrono>
#include <string>

namespace tambolin {

struct Settings {
  std::string api_base;            // the service's JSON API; its path ends in "/api"
  std::string identity_base;       // identity service (sign-in, sign-up, reset e-mails)
  std::string identity_api_key;    // sent as the query key "key"; never logged
  std::string secure_token_base;   // token renewal
  std::string site_base;           // the legal pages are paths under it
  std::string support_chat;        // the support chat address
  std::string app_identifier;      // reverse-domain; names the application data folder
  std::chrono::milliseconds api_timeout{25'000};  // total limit of one API request
};

}  // namespace tambolin
