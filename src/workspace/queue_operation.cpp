#include "workspace/queue_operation.h"

#include <optional>
#include <utility>

#include "core/uuid.h"
#include "workspace/home_view.h"
#include "workspace/operation.h"
#include "workspace/store_rows.h"
#include "workspace/workspace_store.h"

namespace tambolin {

bool queued_offline_flag(const SignedInSession& copy) {
  if (copy.home && copy.home->is_object()) {
    const auto flag = copy.home->find("offline_mode");
    if (flag != copy.home->end() && flag->is_boolean()) return flag->get<bool>();
  }
  return !copy.id_token.has_value();
}

Result<Json> queue_operation(const AppHandle& app, Session& session, const SignedInSession& copy,
                             std::string kind, std::string playlist_id, Json payload) {
  std::optional<Json> view;
  {
    auto store = open_workspace(app, copy);
    if (!store) return fail(store.error());
    const Operation operation{new_uuid_v4(), std::move(kind), std::move(playlist_id),
                              std::move(payload)};
    auto rebuilt = queue_operation_row(*store, operation);
    if (!rebuilt) return fail(rebuilt.error());
    view = std::move(*rebuilt);
  }  // the store closes before the publication
  return publish_home(app, session, copy, std::move(*view), queued_offline_flag(copy));
}

}  // namespace tambolin
