/*
 * Binds the page's account commands to the functions that carry them out. Each body reads its
 * arguments by key, calls the function and passes a failure text on unchanged. The keys and kinds
 * used here must match the command table: a mismatch throws when the command runs, whereas an
 * unknown command name throws at registration.
 */
#include "app/account_commands.h"

#include <optional>
#include <utility>

#include "account/outside_links.h"
#include "account/password_reset.h"
#include "account/registration_profile.h"
#include "sign_in/session_restore.h"
#include "sign_in/sign_in.h"
#include "account/sign_out.h"
#include "sign_in/sign_up.h"
#include "account/token_renewal.h"
#include "workspace/view_cache.h"

namespace tambolin {
namespace {

// Failure is tested first because the summary may be read only on success.
Result<Json> summary_json(Result<SessionSummary> summary) {
  if (!summary) return fail(std::move(summary.error()));
  return summary->to_json();
}

}  // namespace

// Can run once per CommandBodies: a second run would throw at `sign_in`, whose body is already
// set.
void register_account_commands(CommandBodies& bodies) {
  bodies.set("sign_in", [](AppHandle& app, Session& session, const DecodedArgs& args) {
    return summary_json(sign_in(app, session, args.text("email"), args.text("password")));
  });
  bodies.set("sign_up", [](AppHandle& app, Session& session, const DecodedArgs& args) {
    return summary_json(sign_up(app, session, args.text("email"), args.text("password")));
  });
  bodies.set("complete_registration",
             [](AppHandle& app, Session& session, const DecodedArgs& args) {
               return complete_registration(app.settings, session, args.text("displayName"),
                                            args.text("phoneNumber"), args.flag("acceptedTerms"));
             });
  bodies.set("restore_session",
             [](AppHandle& app, Session& session, const DecodedArgs&) -> Result<Json> {
               // Two layers: the outer Result carries a failure, the inner optional may be empty
               // on success, so both are tested before the summary is read.
               auto restored = restore_session(app, session);
               if (!restored) return fail(std::move(restored.error()));
               // Nobody to restore answers null.
               if (!*restored) return Json();
               return (*restored)->to_json();
             });
  bodies.set("renew_session", [](AppHandle& app, Session& session, const DecodedArgs&) {
    return renew_session(app, session);
  });
  bodies.set("sign_out", [](AppHandle& app, Session& session, const DecodedArgs&) {
    // When this fails, as on a poisoned session, the cached view is kept, since the session was
    // not ended.
    auto ended = sign_out(app, session);
    // The account's decrypted library kept for fast edits goes with its session.
    if (ended) forget_cached_view();
    return ended;
  });
  bodies.set("reset_password", [](AppHandle& app, Session&, const DecodedArgs& args) {
    return reset_password(app.settings, args.text("email"));
  });
  bodies.set("open_access_link", [](AppHandle& app, Session&, const DecodedArgs& args) {
    return open_access_link(app, args.text("kind"));
  });
  bodies.set("open_support", [](AppHandle& app, Session&, const DecodedArgs&) {
    return open_support(app);
  });
}

}  // namespace tambolin
