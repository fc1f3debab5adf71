#include "workspace/discard_change.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/stop_points.h"
#include "workspace/apply_operation.h"
#include "workspace/apply_operation_lists.h"
#include "workspace/home_view.h"
#include "workspace/json_equality.h"
#include "workspace/sqlite_transaction.h"
#include "workspace/store_rows.h"
#include "workspace/store_statement.h"
#include "workspace/store_texts.h"
#include "workspace/sync_engine.h"
#include "workspace/view_cache.h"

namespace tambolin {
namespace {

using apply_detail::payload_member;

struct DiscardPlan {
  std::vector<std::string> deleted_ids;   // the refused operation and, for "create", its playlist's
  Json imported_ids = Json::array();      // ids of a refused import's tracks
  std::vector<std::pair<std::string, Bytes>> rewritten;
  std::vector<std::string> dropped;       // dependants of the refused import
};

// A text binds as itself; any other value as SQL NULL, which matches no row.
SqlValue text_or_null(const Json& value) {
  if (const auto* text = value.get_ptr<const std::string*>()) return std::string_view(*text);
  return SqlNull{};
}

bool lists_contain(const Json& ids, const Json& value) {
  for (const Json& id : ids) {
    if (json_equal(id, value)) return true;
  }
  return false;
}

// Rewrites or drops the queued changes that refer to the imported tracks of a refused import.
Status plan_import_dependants(WorkspaceStore& store, const std::vector<OutboxEntry>& queue,
                              const std::string& refused_id, DiscardPlan& plan) {
  if (plan.imported_ids.empty()) return ok();
  for (const OutboxEntry& entry : queue) {
    const Operation& operation = entry.operation;
    if (operation.id == refused_id) continue;
    if (operation.kind == operation_kind::kReorder || operation.kind == operation_kind::kAddLocal) {
      Operation changed = operation;
      if (changed.payload.is_object()) {
        if (auto ids = changed.payload.find("item_ids"); ids != changed.payload.end() && ids->is_array()) {
          remove_listed_ids(*ids, plan.imported_ids);
        }
        if (auto tracks = changed.payload.find("tracks"); tracks != changed.payload.end() && tracks->is_array()) {
          remove_listed_tracks(*tracks, plan.imported_ids);
        }
      }
      const Json& ids = payload_member(changed.payload, "item_ids");
      if (ids.is_array() && ids.empty()) {
        plan.dropped.push_back(operation.id);
        continue;
      }
      auto sealed = seal_record(store, operation_to_json(changed));
      if (!sealed) return fail(sealed.error());
      plan.rewritten.emplace_back(operation.id, std::move(*sealed));
    } else if (operation.kind == operation_kind::kDeleteImport) {
      if (lists_contain(plan.imported_ids, payload_member(operation.payload, "item_id"))) {
        plan.dropped.push_back(operation.id);
      }
    }
  }
  return ok();
}

Status run(WorkspaceStore& store, std::string_view sql, std::initializer_list<SqlValue> values) {
  auto done = execute_statement(store, sql, values);
  if (!done) return fail(done.error());
  return ok();
}

Status apply_plan(WorkspaceStore& store, const Operation& refused, const DiscardPlan& plan) {
  auto transaction = SqliteTransaction::begin(store.connection());
  if (!transaction) return store_failure(transaction.error());
  if (refused.kind == operation_kind::kDeleteImport) {
    // The removed imported file is listed on this PC again.
    if (auto s = run(store, "UPDATE local_files SET deleted=0 WHERE id=?1",
                     {text_or_null(payload_member(refused.payload, "item_id"))});
        !s) {
      return s;
    }
  }
  for (const Json& id : plan.imported_ids) {
    if (auto s = run(store, "UPDATE local_files SET deleted=1 WHERE id=?1", {text_or_null(id)}); !s) {
      return s;
    }
  }
  for (const auto& [id, sealed] : plan.rewritten) {
    if (auto s = run(store, "UPDATE outbox SET data=?1 WHERE id=?2",
                     {ByteView(sealed), std::string_view(id)});
        !s) {
      return s;
    }
  }
  for (const auto* ids : {&plan.dropped, &plan.deleted_ids}) {
    for (const std::string& id : *ids) {
      if (auto s = run(store, "DELETE FROM outbox WHERE id=?1", {std::string_view(id)}); !s) return s;
    }
  }
  if (auto cleared = clear_sync_error(store); !cleared) return cleared;
  if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
  return ok();
}

}  // namespace

Status discard_blocked_change(WorkspaceStore& store) {
  auto queue = read_outbox(store);
  if (!queue) return fail(queue.error());
  TAMBOLIN_STOP_POINT("discard: queue read");

  const OutboxEntry* refused = nullptr;
  for (const OutboxEntry& entry : *queue) {
    if (entry.blocked) {
      refused = &entry;
      break;
    }
  }
  if (refused == nullptr) return ok();
  const Operation& operation = refused->operation;

  DiscardPlan plan;
  plan.deleted_ids.push_back(operation.id);
  if (operation.kind == operation_kind::kCreate) {
    for (const OutboxEntry& entry : *queue) {
      if (entry.operation.id != operation.id && entry.operation.playlist_id == operation.playlist_id) {
        plan.deleted_ids.push_back(entry.operation.id);
      }
    }
  }
  if (operation.kind == operation_kind::kImport) {
    const Json& tracks = payload_member(operation.payload, "tracks");
    if (tracks.is_array()) {
      for (const Json& track : tracks) plan.imported_ids.push_back(element_id(track));
    }
  }
  if (auto planned = plan_import_dependants(store, *queue, operation.id, plan); !planned) {
    return planned;
  }
  return apply_plan(store, operation, plan);
}

Result<Json> discard_sync_change(const AppHandle& app, Session& session) {
  // Both sync claims are held to the end, not only looked at: a run that started between the
  // look and the change would send the very change this discard deletes, and the user, told
  // it was discarded, would see the service apply it.
  const SyncRunClaim claim;
  if (!claim.owns()) return fail(kWaitForSync);
  auto copy = current_session(session);
  if (!copy) return fail(copy.error());
  // A run of another copy of the program on this account counts the same.
  auto across_copies = take_account_sync_lock(app, *copy);
  if (!across_copies) return fail(across_copies.error());
  if (!*across_copies) return fail(kWaitForSync);
  auto published = change_queue_and_publish(app, session, *copy, !copy->id_token.has_value(),
                                            discard_blocked_change);
  if (!published) return fail(published.error());
  if (!*published) return fail(kNoLocalHome);
  return ***published;
}

}  // namespace tambolin
