#pragma once
// The profile of a newly created account, sent to the service exactly as the page gives it.
#include <string>

#include "account/session.h"
#include "core/json.h"
#include "core/result.h"
#include "core/settings.h"

namespace tambolin {

// Null once the service accepted the profile; otherwise the text of the token guard or of the
// service request.
Result<Json> complete_registration(const Settings& settings, Session& session,
                                   const std::string& display_name,
                                   const std::string& phone_number, bool accepted_terms);

}  // namespace tambolin
