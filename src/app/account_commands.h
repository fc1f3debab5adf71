#pragma once
// The account commands of the page: sign-in, sign-up, the registration profile, restoring, renewing
// and ending the session, the password reset and the two outside links.
#include "app/command_bodies.h"

namespace tambolin {

void register_account_commands(CommandBodies& bodies);

}  // namespace tambolin
