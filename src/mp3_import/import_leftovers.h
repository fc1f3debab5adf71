#pragma once
// What an import stopped halfway (killed, crashed) leaves in the account's imports folder.
#include "account/session.h"
#include "platform/app_handle.h"

namespace tambolin {

// Removes the `.part` copies still being written, and the copies renamed into place before
// their row was stored: no row of the account lists them, so nothing plays or removes them.
// A copy whose row is marked deleted stays for the purge. When the rows cannot be read, every
// copy stays. Only imports write in the folder, so the caller must hold the import lock.
void remove_import_leftovers(const AppHandle& app, const SignedInSession& session);

}  // namespace tambolin
