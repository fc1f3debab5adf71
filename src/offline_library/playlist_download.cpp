#include "offline_library/playlist_download.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "core/stop_points.h"
#include "library/account_folders.h"
#include "library/local_id.h"
#include "library/offline_folder_changes.h"
#include "offline_library/offline_item_download.h"
#include "offline_library/offline_item_set.h"
#include "offline_library/offline_library_files.h"
#include "offline_library/offline_progress_events.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxWorkers = 2;

// What the workers of one run share. Items start in set order; after a failure no worker
// takes another item, and the failure recorded last is the run's answer.
struct RunState {
  RunState(const AppHandle& app_in, const SignedInSession& session_in, const fs::path& folder_in,
           MediaDownloadClient& client_in, std::vector<std::string> pending_in, std::uint64_t total_in)
      : app(app_in), session(session_in), folder(folder_in), client(client_in),
        pending(std::move(pending_in)), total(total_in), completed(total_in - pending.size()) {}

  const AppHandle& app;
  const SignedInSession& session;
  const fs::path& folder;
  MediaDownloadClient& client;
  const std::vector<std::string> pending;
  const std::uint64_t total;

  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> completed;
  std::mutex error_mutex;
  std::optional<std::string> error;

  bool failed() {
    std::lock_guard lock(error_mutex);
    return error.has_value();
  }
  void record_failure(std::string text) {
    std::lock_guard lock(error_mutex);
    error = std::move(text);
  }
};

void download_worker(RunState& run) {
  const RunProgress progress{run.completed, run.total};
  for (;;) {
    if (run.failed()) return;
    const std::size_t i = run.next.fetch_add(1);
    if (i >= run.pending.size()) return;
    const std::string& item_id = run.pending[i];
    emit_item_progress(run.app, run.completed.load(), run.total, item_id);
    Status done = fail(kDownloadBrokeOff);
    try {
      done = download_item(run.client, run.app, run.session, run.folder, item_id, progress);
    } catch (...) {
      // An unexpected fault (memory) ends this item like any other failure.
    }
    if (!done) {
      run.record_failure(done.error());
      return;
    }
    const std::uint64_t now = run.completed.fetch_add(1) + 1;
    emit_item_progress(run.app, now, run.total, item_id);
  }
}

// Runs the workers and waits for all of them. A thread the system refuses is replaced by the
// run's own thread, so the items are still fetched.
void run_workers(RunState& run) {
  const std::size_t wanted = std::min(run.pending.size(), kMaxWorkers);
  std::vector<std::jthread> workers;
  for (std::size_t i = 0; i < wanted; ++i) {
    try {
      workers.emplace_back([&run] { download_worker(run); });
    } catch (const std::system_error&) {
      break;
    }
  }
  if (workers.empty() && wanted > 0) download_worker(run);
  // The jthreads join when `workers` goes out of scope.
}

// Sets the playlist's index entry to its whole item set, in one read-change-write of the index.
Status list_in_index(OfflineFolderChanges& changes, const fs::path& folder, std::string_view playlist_id,
                     const std::vector<std::string>& items) {
  const auto held = changes.hold();
  if (!held) return fail(held.error());
  auto index = read_offline_index(folder);
  if (!index) return fail(index.error());
  index->playlists[std::string(playlist_id)] = items;
  return write_offline_index(folder, *index);
}

}  // namespace

Json DownloadResult::to_json() const { return Json{{"ok", true}, {"count", count}}; }

std::mutex& download_lock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::string> pending_offline_items(const std::vector<std::string>& items, const fs::path& folder,
                                               const Key& key) {
  std::vector<std::string> pending;
  for (const auto& item : items) {
    if (!is_item_downloaded(folder, item, key)) pending.push_back(item);
  }
  return pending;
}

Result<DownloadResult> run_playlist_download(const AppHandle& app, const SignedInSession& session,
                                             std::string_view playlist_id, const MediaLimits& limits) {
  std::unique_lock lock(download_lock(), std::try_to_lock);
  if (!lock.owns_lock()) return fail(kDownloadRunning);
  // Then the same lock against the downloads of other copies of the program on this account,
  // so that a second copy meets what a second call of this process meets. Without the folder
  // the run fails at its own step below.
  const auto folder = offline_folder(app, session.email);
  std::optional<LockFile> across_copies;
  if (folder) {
    auto taken = take_offline_download_lock(*folder);
    if (!taken) return fail(taken.error());
    if (!*taken) return fail(kDownloadRunning);
    across_copies = std::move(*taken);
  }
  if (!is_valid_item_id(playlist_id)) return fail(kInvalidPlaylist);
  if (!session.home) return fail(kRefreshBeforeDownload);
  if (!session.id_token) return fail(kConnectToDownloadPlaylist);

  auto items = collect_offline_items(*session.home, playlist_id);
  if (!items) return fail(items.error());
  if (items->empty()) return fail(kNothingToDownload);
  if (!folder) return fail(folder.error());
  const std::uint64_t total = items->size();

  // Only downloads write these, and this run holds the download lock.
  remove_leftover_download_parts(*folder);
  const auto changes = offline_folder_changes(*folder);
  // Claimed before the pending list is taken: a removal from now on keeps these items' files.
  std::unique_ptr<DownloadClaim> claim;
  {
    const auto held = changes->hold();
    if (!held) return fail(held.error());
    auto made = DownloadClaim::make(changes, *held, *across_copies, *items);
    if (!made) return fail(made.error());
    claim = std::move(*made);
  }

  {
    auto client = build_media_download_client(limits);
    if (!client) return fail(client.error());
    RunState run(app, session, *folder, *client, pending_offline_items(*items, *folder, session.key), total);
    if (!run.pending.empty()) {
      // Listed before any item is fetched, so each item plays from this PC as soon as its
      // manifest is in place, also when the run is cut short. The playlist does not count as
      // downloaded (offline status) until all of its items are.
      if (auto listed = list_in_index(*changes, *folder, playlist_id, *items); !listed) return fail(listed.error());
      TAMBOLIN_STOP_POINT("download: items listed", playlist_id);
    }
    run_workers(run);
    if (run.error) return fail(*run.error);
  }

  // At the end as well: nothing may have been pending, or a removal during the run may have
  // taken the entry out.
  if (auto listed = list_in_index(*changes, *folder, playlist_id, *items); !listed) return fail(listed.error());
  TAMBOLIN_STOP_POINT("download: index written", playlist_id);
  emit_end_progress(app, total, total);
  return DownloadResult{total};
}

}  // namespace tambolin
