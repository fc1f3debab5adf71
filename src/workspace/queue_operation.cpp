/*
 * Gives a local change a fresh id, passes it to the cached queue together with an offline flag,
 * and returns the view that comes back. There is one path: the copying entry point calls the
 * sharing one and then copies the JSON out.
 */
#include "workspace/queue_operation.h"

#include <optional>
#include <utility>

#include "core/uuid.h"
#include "workspace/home_view.h"
#include "workspace/operation.h"
#include "workspace/store_rows.h"
#include "workspace/view_cache.h"

namespace tambolin {

bool queued_offline_flag(const SignedInSession& copy) {
  // A missing home, a home that is not an object, and a flag of another type, such as the text
  // "true", all fall through to the token test.
  if (copy.home && copy.home->is_object()) {
    const auto flag = copy.home->find("offline_mode");
    if (flag != copy.home->end() && flag->is_boolean()) return flag->get<bool>();
  }
  return !copy.id_token.has_value();
}

Result<SharedJson> queue_operation_shared(const AppHandle& app, Session& session,
                                          const SignedInSession& copy, std::string kind,
                                          std::string playlist_id, Json payload) {
  const Operation operation{new_uuid_v4(), std::move(kind), std::move(playlist_id), std::move(payload)};
  return queue_cached_operation(app, session, copy, operation, queued_offline_flag(copy));
}

Result<Json> queue_operation(const AppHandle& app, Session& session, const SignedInSession& copy,
                             std::string kind, std::string playlist_id, Json payload) {
  auto view = queue_operation_shared(app, session, copy, std::move(kind), std::move(playlist_id),
                                     std::move(payload));
  if (!view) return fail(view.error());
  // The first star opens the result, the second the shared pointer; the caller may change this
  // copy without touching the shared view.
  return **view;
}

}  // namespace tambolin
