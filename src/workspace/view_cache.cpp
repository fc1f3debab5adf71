#include "workspace/view_cache.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "workspace/apply_operation.h"
#include "workspace/library_services.h"
#include "workspace/sealed_record.h"
#include "workspace/sqlite_transaction.h"
#include "workspace/store_rows.h"
#include "workspace/store_statement.h"
#include "workspace/store_texts.h"
#include "workspace/view_change.h"

namespace tambolin {
namespace {

// One account's kept view. Every member is used under the cache's lock only.
struct CachedAccount {
  CachedAccount(std::filesystem::path file_, WorkspaceStore store_)
      : file(std::move(file_)), store(std::move(store_)) {}

  std::filesystem::path file;
  WorkspaceStore store;             // the cache's own connection
  std::int64_t data_version = 0;    // of `store`, when the parts below were read
  bool loaded = false;              // the parts below reflect the store
  // Whether the store holds a snapshot. The snapshot itself is not kept: the view is built on it
  // in place, and the rare change that needs it again (a discard, an import that adds a member)
  // reads the store again.
  bool has_snapshot = false;
  std::vector<OutboxEntry> queue;   // the queue, in order
  Json message;                     // the opened sync error, or null
  std::shared_ptr<Json> current;    // the view of the parts, as last published
  // The stamp of `current` as published; null while `current` is rebuilt and not yet
  // published, when `earlier` is the view published before, to be stamped against.
  std::shared_ptr<const ViewStamp> stamp;
  std::vector<bool> imported_in;    // per playlist of `current` (with `stamp`): holds an import
  StampedView earlier;
  std::shared_ptr<Json> spare;      // an older view, or null
  std::shared_ptr<const ViewStamp> spare_stamp;
  std::vector<Operation> spare_lag; // applied to `current` but not yet to `spare`
};

std::mutex cache_lock;
std::optional<CachedAccount> cached;

// Applies an operation to a kept view; false when it added a member to the view itself (an
// import into a record without `imported_tracks`), whose place among `sync` and
// `offline_mode` only a rebuild gets right.
bool apply_to_view(Json& view, const Operation& operation) {
  const std::size_t members = view.size();
  apply_operation(view, operation);
  return view.size() == members;
}

// The view of the snapshot, with the kept queue and sync error, built in place. The view
// published before is kept aside until the new one is stamped against it.
void rebuild_from_snapshot(CachedAccount& account, Json snapshot) {
  if (account.current && account.stamp) account.earlier = StampedView{account.current, account.stamp};
  // The spare goes first, so that the two views never live beside a third.
  account.spare.reset();
  account.current = std::make_shared<Json>(build_view(std::move(snapshot), account.queue, account.message));
  account.stamp.reset();
  account.imported_in.clear();
  account.spare_stamp.reset();
  account.spare_lag.clear();
}

// Reads everything from the store again; the version is read first, so a commit that slips in
// during the read is seen again by the next check.
Status reload(CachedAccount& account) {
  account.loaded = false;
  auto version = data_version(account.store);
  if (!version) return fail(version.error());
  auto parts = read_view_parts(account.store);
  if (!parts) return fail(parts.error());
  account.data_version = *version;
  account.has_snapshot = parts->has_value();
  if (account.has_snapshot) {
    account.queue = std::move((*parts)->queue);
    account.message = std::move((*parts)->message);
    rebuild_from_snapshot(account, std::move((*parts)->snapshot));
  } else {
    account.queue.clear();
    account.message = Json();
    account.current.reset();
    account.stamp.reset();
    account.imported_in.clear();
    account.earlier = StampedView{};
    account.spare.reset();
    account.spare_stamp.reset();
    account.spare_lag.clear();
  }
  account.loaded = true;
  return ok();
}

// The kept account of the session copy, with its connection open; only one account is kept.
Result<CachedAccount*> account_for(const AppHandle& app, const SignedInSession& copy) {
  auto file = workspace_path(app, copy);
  if (!file) return fail(file.error());
  if (!cached || cached->file != *file || cached->store.key() != copy.key) {
    cached.reset();  // closes the previous account's connection first
    auto store = open_workspace_store(*file, copy.key);
    if (!store) return fail(store.error());
    cached.emplace(*file, std::move(*store));
  }
  return &*cached;
}

// The kept account of the session copy, checked against its store.
Result<CachedAccount*> fresh_account(const AppHandle& app, const SignedInSession& copy) {
  auto found = account_for(app, copy);
  if (!found) return fail(found.error());
  CachedAccount& account = **found;
  if (account.loaded) {
    auto version = data_version(account.store);
    if (!version) return fail(version.error());
    if (*version == account.data_version) return &account;
  }
  if (auto reloaded = reload(account); !reloaded) return fail(reloaded.error());
  return &account;
}

// A view buffer equal to `current` that nobody else holds, ready to be changed.
std::shared_ptr<Json> private_buffer(CachedAccount& account) {
  if (account.current.use_count() == 1) return account.current;
  if (account.spare && account.spare.use_count() == 1) {
    for (const Operation& operation : account.spare_lag) {
      if (!apply_to_view(*account.spare, operation)) {
        // Cannot happen: the same operations changed `current` without adding a member.
        return std::make_shared<Json>(*account.current);
      }
    }
    account.spare_lag.clear();
    return account.spare;
  }
  // The older view is still read somewhere: copy.
  return std::make_shared<Json>(*account.current);
}

// Makes the changed buffer current; the one it replaces becomes the spare.
void make_current(CachedAccount& account, const std::shared_ptr<Json>& buffer,
                  const std::vector<Operation>& applied) {
  if (buffer == account.current) {
    account.spare_lag.insert(account.spare_lag.end(), applied.begin(), applied.end());
    return;
  }
  account.spare = std::exchange(account.current, buffer);
  account.spare_stamp = account.stamp;
  account.spare_lag = applied;
}

// The indices of the playlists that hold an imported track, when `imported_in` lines up with
// the view's playlists.
std::optional<std::vector<std::size_t>> local_playlists(const Json& view, const std::vector<bool>* imported_in) {
  if (imported_in == nullptr || !view.is_object()) return std::nullopt;
  const auto playlists = view.find("playlists");
  if (playlists == view.end() || !playlists->is_array() || playlists->size() != imported_in->size()) {
    return std::nullopt;
  }
  std::vector<std::size_t> local;
  for (std::size_t i = 0; i < imported_in->size(); ++i) {
    if ((*imported_in)[i]) local.push_back(i);
  }
  return local;
}

// The parts of the view that can hold imported tracks: `imported_tracks` and the playlists
// that hold one. Moved out of the view into a view of their own, and back.
class LocalParts {
 public:
  LocalParts(Json& view, const std::vector<bool>* imported_in) : view_(view) {
    local_ = local_playlists(view, imported_in);
    if (!local_) return;
    if (auto imported = view.find("imported_tracks"); imported != view.end()) {
      probe_["imported_tracks"] = std::move(*imported);
      has_imported_ = true;
    }
    Json& playlists = view["playlists"];
    Json moved = Json::array();
    for (std::size_t i : *local_) moved.push_back(std::move(playlists[i]));
    probe_["playlists"] = std::move(moved);
  }
  ~LocalParts() {
    if (!local_) return;
    if (has_imported_) view_["imported_tracks"] = std::move(probe_["imported_tracks"]);
    Json& playlists = view_["playlists"];
    for (std::size_t k = 0; k < local_->size(); ++k) playlists[(*local_)[k]] = std::move(probe_["playlists"][k]);
  }
  LocalParts(const LocalParts&) = delete;
  LocalParts& operator=(const LocalParts&) = delete;

  // The small view to look at; the whole view when the parts are not known.
  Json& view() { return local_ ? probe_ : view_; }

 private:
  Json& view_;
  Json probe_ = Json::object();
  std::optional<std::vector<std::size_t>> local_;
  bool has_imported_ = false;
};

// Whether publishing again would change no availability flag of an imported track.
bool availability_settled(const AppHandle& app, const SignedInSession& copy, const Json& view) {
  Json local = Json::array();
  std::vector<const Json*> originals;
  const auto collect = [&](const Json& tracks) {
    if (!tracks.is_array()) return;
    for (const Json& track : tracks) {
      if (!track.is_object()) continue;
      const auto source = track.find("source");
      if (source != track.end() && source->is_string() &&
          source->get_ref<const std::string&>() == "windows_local") {
        local.push_back(track);
        originals.push_back(&track);
      }
    }
  };
  if (!view.is_object()) return true;
  if (auto imported = view.find("imported_tracks"); imported != view.end()) collect(*imported);
  if (auto playlists = view.find("playlists"); playlists != view.end() && playlists->is_array()) {
    for (const Json& playlist : *playlists) {
      if (!playlist.is_object()) continue;
      if (auto tracks = playlist.find("tracks"); tracks != playlist.end()) collect(*tracks);
    }
  }
  if (originals.empty()) return true;
  Json probe = Json::object();
  probe["imported_tracks"] = std::move(local);
  apply_local_availability(app, copy, probe);
  for (std::size_t i = 0; i < originals.size(); ++i) {
    if (probe["imported_tracks"][i] != *originals[i]) return false;
  }
  return true;
}

// The parts of a published view that can hold imported tracks, copied (they are few); nullopt
// when they are not known.
std::optional<Json> local_view_of(const CachedAccount& account, const Json& view) {
  auto local = local_playlists(view, account.stamp ? &account.imported_in : nullptr);
  if (!local) return std::nullopt;
  Json parts = Json::object();
  if (auto imported = view.find("imported_tracks"); imported != view.end()) parts["imported_tracks"] = *imported;
  Json playlists = Json::array();
  for (std::size_t i : *local) playlists.push_back(view["playlists"][i]);
  parts["playlists"] = std::move(playlists);
  return parts;
}

// Whether the session already holds the current view exactly as it would be published now.
bool already_published(const AppHandle& app, Session& session, const SignedInSession& copy,
                       const CachedAccount& account, bool offline) {
  if (!account.stamp) return false;
  const Json& view = *account.current;
  const auto flag = view.find("offline_mode");
  if (flag == view.end() || *flag != Json(offline)) return false;
  const std::optional<Json> parts = local_view_of(account, view);
  if (!availability_settled(app, copy, parts ? *parts : view)) return false;
  const auto sync = view.find("sync");
  if (sync == view.end() || *sync != sync_status(account.queue, account.message)) return false;
  auto held = session.lock();
  if (!held) return false;
  const auto& signed_in = held->signed_in();
  return signed_in && signed_in->same_account_as(copy) &&
         signed_in->home.shared().get() == account.current.get();
}

// What an operation did to the current view, brought into its stamp: the stamp not yet
// settled, and which playlists hold an imported track.
struct Carried {
  ViewStamp stamp;
  std::vector<bool> imported_in;
};

// The stamp and flags of the current view as they are, for a publication that changes only
// what every publication sets.
std::optional<Carried> carried_as_is(const CachedAccount& account) {
  if (!account.stamp) return std::nullopt;
  return Carried{*account.stamp, account.imported_in};
}

// A member's value, copied (the members compared are small), or null when there is none.
Json member_copy(const Json& view, const char* name) {
  if (!view.is_object()) return Json();
  const auto found = view.find(name);
  return found == view.end() ? Json() : *found;
}

std::uint64_t* number_of(ViewStamp& stamp, std::string_view name) {
  for (auto& [member, number] : stamp.members) {
    if (member == name) return &number;
  }
  return nullptr;
}

// A member of the view, or nullptr.
const Json* find_member(const Json& view, std::string_view name) {
  if (!view.is_object()) return nullptr;
  const auto found = view.find(name);
  return found == view.end() ? nullptr : &*found;
}

// Brings the carried stamp to what the publication set: `sync` and `offline_mode` keep their
// numbers when their values did not change, and so do the parts that hold imported tracks when
// their availability did not. `before` is the view published last when it is another buffer
// than `view` (else those parts get new numbers); `sync_before` and `offline_before` are its
// values.
void stamp_publication(Carried& carried, const Json& view, const Json* before, const ViewStamp& before_stamp,
                       const Json& sync_before, const Json& offline_before) {
  ViewStamp& stamp = carried.stamp;
  for (const auto& [name, was] : {std::pair<const char*, const Json*>{"sync", &sync_before},
                                  std::pair<const char*, const Json*>{"offline_mode", &offline_before}}) {
    std::uint64_t* number = number_of(stamp, name);
    const Json* now = find_member(view, name);
    if (number != nullptr && (now == nullptr || !writes_alike(*now, *was))) *number = new_stamp_number();
  }
  // The imported parts whose numbers the operation left.
  if (std::uint64_t* number = number_of(stamp, "imported_tracks");
      number != nullptr && before_stamp.member("imported_tracks") == *number) {
    const Json* now = find_member(view, "imported_tracks");
    const Json* was = before == nullptr ? nullptr : find_member(*before, "imported_tracks");
    if (now == nullptr || was == nullptr || !writes_alike(*now, *was)) *number = new_stamp_number();
  }
  const Json* playlists = find_member(view, "playlists");
  const Json* earlier = before == nullptr ? nullptr : find_member(*before, "playlists");
  if (!stamp.playlists || !before_stamp.playlists || playlists == nullptr || !playlists->is_array()) return;
  const auto& earlier_numbers = *before_stamp.playlists;
  for (std::size_t i = 0; i < carried.imported_in.size() && i < playlists->size(); ++i) {
    if (!carried.imported_in[i]) continue;
    std::uint64_t& number = (*stamp.playlists)[i];
    const auto was = std::find(earlier_numbers.begin(), earlier_numbers.end(), number);
    if (was == earlier_numbers.end()) continue;  // new already
    const auto index = static_cast<std::size_t>(was - earlier_numbers.begin());
    const bool same = earlier != nullptr && earlier->is_array() && index < earlier->size() &&
                      writes_alike((*earlier)[index], (*playlists)[i]);
    if (!same) number = new_stamp_number();
  }
}

std::vector<bool> imported_flags(const Json& view) {
  std::vector<bool> flags;
  if (!view.is_object()) return flags;
  const auto playlists = view.find("playlists");
  if (playlists == view.end() || !playlists->is_array()) return flags;
  for (const Json& playlist : *playlists) flags.push_back(holds_imported_track(playlist));
  return flags;
}

// Sets `sync` from the kept queue and publishes the buffer, which becomes current. `carried`
// is the stamp that an operation applied to the current view brought along; without one the
// buffer is stamped by comparison with the view published before.
Result<SharedJson> publish(const AppHandle& app, Session& session, const SignedInSession& copy,
                           CachedAccount& account, const std::shared_ptr<Json>& buffer,
                           const std::vector<Operation>& applied, std::optional<Carried> carried,
                           bool offline) {
  // The view published last: `current`, or the one kept aside by a rebuild.
  const std::shared_ptr<const Json> before = account.stamp ? account.current : account.earlier.view;
  const std::shared_ptr<const ViewStamp> before_stamp = account.stamp ? account.stamp : account.earlier.stamp;
  const bool before_apart = before && before.get() != buffer.get();
  const Json sync_before = before ? member_copy(*before, "sync") : Json();
  const Json offline_before = before ? member_copy(*before, "offline_mode") : Json();

  (*buffer)["sync"] = sync_status(account.queue, account.message);
  make_current(account, buffer, applied);
  {
    // The availability pass looks only at the parts that can hold imported tracks.
    LocalParts parts(*buffer, carried ? &carried->imported_in : nullptr);
    apply_local_availability(app, copy, parts.view());
  }
  if (buffer->is_object()) (*buffer)["offline_mode"] = offline;

  if (carried && before_stamp) {
    stamp_publication(*carried, *buffer, before_apart ? before.get() : nullptr, *before_stamp, sync_before,
                      offline_before);
    settle_stamp(carried->stamp, *before_stamp);
    // A member the rules did not foresee (one the publication added): compared instead.
    if (!stamp_lines_up(carried->stamp, *buffer)) carried.reset();
  }
  if (carried && before_stamp) {
    account.stamp = std::make_shared<const ViewStamp>(std::move(carried->stamp));
    account.imported_in = std::move(carried->imported_in);
  } else {
    account.stamp = std::make_shared<const ViewStamp>(
        before_apart && before_stamp ? stamp_against(*buffer, *before, *before_stamp) : fresh_stamp(*buffer));
    account.imported_in = imported_flags(*buffer);
  }
  account.earlier = StampedView{};
  auto shared = share_completed_home(session, copy, buffer);
  if (shared && !account.spare) {
    // A view built anew has no spare: made now, by the command that built it (a sync's or a
    // load's, off the window's thread), rather than by the next edit, which would copy the whole
    // library before it could change one playlist.
    account.spare = std::make_shared<Json>(*buffer);
    account.spare_stamp = account.stamp;
    account.spare_lag.clear();
  }
  return shared;
}

Result<SharedJson> publish_current(const AppHandle& app, Session& session,
                                   const SignedInSession& copy, CachedAccount& account,
                                   bool offline) {
  if (already_published(app, session, copy, account, offline)) return SharedJson(account.current);
  return publish(app, session, copy, account, private_buffer(account), {}, carried_as_is(account), offline);
}

// After a change the cache made itself: a commit by anyone else since the last check means the
// kept parts may miss it, so everything is read again.
Status recheck(CachedAccount& account) {
  auto version = data_version(account.store);
  if (!version) return fail(version.error());
  if (*version == account.data_version) return ok();
  return reload(account);
}

}  // namespace

Result<std::optional<SharedJson>> publish_cached_view(const AppHandle& app, Session& session,
                                                      const SignedInSession& copy, bool offline) {
  const std::lock_guard<std::mutex> held(cache_lock);
  auto account = fresh_account(app, copy);
  if (!account) return fail(account.error());
  if (!(*account)->has_snapshot) return std::optional<SharedJson>{};
  auto published = publish_current(app, session, copy, **account, offline);
  if (!published) return fail(published.error());
  return std::optional<SharedJson>(std::move(*published));
}

Result<SharedJson> queue_cached_operation(const AppHandle& app, Session& session,
                                          const SignedInSession& copy, const Operation& operation,
                                          bool offline) {
  const std::lock_guard<std::mutex> held(cache_lock);
  auto found = fresh_account(app, copy);
  if (!found) return fail(found.error());
  CachedAccount& account = **found;
  if (!account.has_snapshot) return fail(kOpenLibraryOnlineFirst);

  auto sealed = seal_record(account.store, operation_to_json(operation));
  if (!sealed) return fail(sealed.error());
  auto inserted = execute_statement(account.store, "INSERT OR IGNORE INTO outbox(id,data) VALUES(?1,?2)",
                                    {std::string_view(operation.id), ByteView(*sealed)});
  if (!inserted) return fail(inserted.error());
  // An id already queued keeps its first operation: the view stays as it is.
  if (*inserted == 0) return publish_current(app, session, copy, account, offline);

  account.queue.push_back(OutboxEntry{operation, false});
  const std::int64_t before = account.data_version;
  if (auto checked = recheck(account); !checked) return fail(checked.error());
  if (account.data_version != before) {
    // Someone else wrote meanwhile: the reload read our row too.
    if (!account.has_snapshot) return fail(kNoLocalHome);
    return publish_current(app, session, copy, account, offline);
  }
  std::shared_ptr<Json> buffer = private_buffer(account);
  std::optional<Carried> carried = carried_as_is(account);
  const ViewChange change(*buffer, operation);
  if (!apply_to_view(*buffer, operation)) {
    // Built anew from the store, which holds the operation already.
    if (auto reloaded = reload(account); !reloaded) return fail(reloaded.error());
    if (!account.has_snapshot) return fail(kNoLocalHome);
    return publish_current(app, session, copy, account, offline);
  }
  if (carried && !change.settle(*buffer, carried->stamp, carried->imported_in)) carried.reset();
  return publish(app, session, copy, account, buffer, {operation}, std::move(carried), offline);
}

Result<std::optional<SharedJson>> change_queue_and_publish(
    const AppHandle& app, Session& session, const SignedInSession& copy, bool offline,
    const std::function<Status(WorkspaceStore&)>& change) {
  const std::lock_guard<std::mutex> held(cache_lock);
  auto found = account_for(app, copy);
  if (!found) return fail(found.error());
  CachedAccount& account = **found;
  if (auto changed = change(account.store); !changed) return fail(changed.error());
  // Read again whole: the snapshot is not kept, and a discard is rare.
  if (auto reloaded = reload(account); !reloaded) return fail(reloaded.error());
  if (!account.has_snapshot) return std::optional<SharedJson>{};
  auto published = publish_current(app, session, copy, account, offline);
  if (!published) return fail(published.error());
  return std::optional<SharedJson>(std::move(*published));
}

Result<SharedJson> store_fetched_home(const AppHandle& app, Session& session,
                                      const SignedInSession& copy, Json record,
                                      ByteView sealed_record, bool offline) {
  const std::lock_guard<std::mutex> held(cache_lock);
  auto found = account_for(app, copy);
  if (!found) return fail(found.error());
  CachedAccount& account = **found;
  account.loaded = false;
  auto version = data_version(account.store);
  if (!version) return fail(version.error());

  if (auto saved = save_fetched_snapshot(account.store, sealed_record); !saved) return fail(saved.error());
  auto queue = read_outbox(account.store);
  if (!queue) return fail(queue.error());
  if (queue->empty()) {
    if (auto unblocked = unblock_outbox(account.store); !unblocked) return fail(unblocked.error());
  }
  // The record in hand is what was stored: only the queue and the sync error are read back.
  auto parts_version = data_version(account.store);
  if (!parts_version) return fail(parts_version.error());
  if (*parts_version != *version) {
    // Another connection wrote meanwhile, perhaps another snapshot: read everything.
    if (auto reloaded = reload(account); !reloaded) return fail(reloaded.error());
    if (!account.has_snapshot) return fail(kNoLocalHome);
    return publish_current(app, session, copy, account, offline);
  }
  auto transaction = SqliteTransaction::begin(account.store.connection());
  if (!transaction) return store_failure(transaction.error());
  auto queued = read_outbox(account.store);
  if (!queued) return fail(queued.error());
  auto message = read_sync_error(account.store);
  if (!message) return fail(message.error());
  if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());

  account.data_version = *version;
  account.has_snapshot = true;
  account.queue = std::move(*queued);
  account.message = *message ? std::move(**message) : Json();
  rebuild_from_snapshot(account, std::move(record));
  account.loaded = true;
  return publish_current(app, session, copy, account, offline);
}

bool snapshot_holds_text(const AppHandle& app, const SignedInSession& copy, std::string_view text) {
  auto file = workspace_path(app, copy);
  if (!file) return false;
  const std::lock_guard<std::mutex> held(cache_lock);
  // Only the account kept now: the session may have changed during the request, and the
  // question must not make the cache drop the account signed in now.
  if (!cached || cached->file != *file || cached->store.key() != copy.key) return false;
  WorkspaceStore& store = cached->store;
  // One read transaction: the snapshot and the acknowledged rows of one state of the file.
  auto transaction = SqliteTransaction::begin(store.connection());
  if (!transaction) return false;
  auto waiting = prepare_bound(store, "SELECT EXISTS(SELECT 1 FROM acknowledged)", {});
  if (!waiting) return false;
  auto stepped = (*waiting)->step();
  if (!stepped || *stepped != StepOutcome::row || (*waiting)->column_int(0) != 0) return false;
  auto sealed = read_single_blob(store, "SELECT data FROM snapshot WHERE id=1");
  if (!sealed || !*sealed) return false;
  // Opening the sealed row costs a pass over its bytes; reading it as JSON would cost far more.
  auto stored = open_record_text(store.key(), **sealed);
  return stored && *stored == text;
}

Result<SharedJson> publish_unchanged_home(const AppHandle& app, Session& session,
                                          const SignedInSession& copy, bool offline) {
  const std::lock_guard<std::mutex> held(cache_lock);
  auto found = fresh_account(app, copy);
  if (!found) return fail(found.error());
  CachedAccount& account = **found;
  if (!account.has_snapshot) return fail(kNoLocalHome);
  if (account.queue.empty() && !account.message.is_null()) {
    if (auto unblocked = unblock_outbox(account.store); !unblocked) return fail(unblocked.error());
    // Written on the cache's own connection, which `data_version` does not count: the kept
    // parts follow by hand.
    account.message = Json();
  }
  return publish_current(app, session, copy, account, offline);
}

void forget_cached_view() {
  std::optional<CachedAccount> dropped;
  {
    const std::lock_guard<std::mutex> held(cache_lock);
    dropped = std::exchange(cached, std::nullopt);
  }
  // Closed after the lock: closing the store is file work.
  dropped.reset();
}

bool holds_cached_view() {
  const std::lock_guard<std::mutex> held(cache_lock);
  return cached.has_value();
}

StampedView stamped_view(const SharedJson& view) {
  StampedView latest;
  {
    const std::lock_guard<std::mutex> held(cache_lock);
    if (cached && cached->stamp && cached->current == view) return StampedView{view, cached->stamp};
    if (cached && cached->spare_stamp && cached->spare == view) return StampedView{view, cached->spare_stamp};
    if (cached && cached->stamp) latest = StampedView{cached->current, cached->stamp};
  }
  // Compared outside the lock: an edit does not wait for it.
  if (!latest.view) return StampedView{view, std::make_shared<const ViewStamp>(fresh_stamp(*view))};
  ViewStamp stamp = stamp_against(*view, *latest.view, *latest.stamp);
  if (stamp.members == latest.stamp->members && stamp.playlists == latest.stamp->playlists) {
    return StampedView{view, latest.stamp};
  }
  return StampedView{view, std::make_shared<const ViewStamp>(std::move(stamp))};
}

StampedView stamped_view(Json view) {
  StampedView latest;
  {
    const std::lock_guard<std::mutex> held(cache_lock);
    if (cached && cached->stamp) latest = StampedView{cached->current, cached->stamp};
  }
  if (!latest.view) {
    auto stamp = std::make_shared<const ViewStamp>(fresh_stamp(view));
    return StampedView{std::make_shared<const Json>(std::move(view)), std::move(stamp)};
  }
  ViewStamp stamp = stamp_against(view, *latest.view, *latest.stamp);
  // Every part written alike: the kept view stands for the copy, which goes.
  if (stamp.members == latest.stamp->members && stamp.playlists == latest.stamp->playlists) return latest;
  return StampedView{std::make_shared<const Json>(std::move(view)), std::make_shared<const ViewStamp>(std::move(stamp))};
}

}  // namespace tambolin
