#pragma once
// Brings one track or pad sound of a playlist download onto this PC: asks the service's media
// endpoint for the whole item, seals it chunk by chunk into `{hex}.part`, removes the manifest
// of an earlier copy, moves the new audio over `{hex}.enc` and then writes its manifest
// `{hex}.json`. Wherever it stops, a manifest on disk belongs to the audio beside it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "account/session.h"
#include "offline_library/media_download_client.h"
#include "offline_library/offline_library_files.h"
#include "core/result.h"
#include "platform/app_handle.h"

namespace tambolin {

inline constexpr std::uint64_t kLargestOfflineItem = 524'288'000;  // 500 MiB

// Where an item's chunk events take the run's numbers from.
struct RunProgress {
  const std::atomic<std::uint64_t>& completed;
  std::uint64_t total;
};

// Downloads `item_id` (already checked: a valid service item id) into `folder`. Fails with one
// of the Spanish texts of the download; what a failure leaves on disk: nothing new before the
// audio is complete, `{hex}.part` (and no manifest) when the final rename fails, `{hex}.enc`
// without a manifest when the manifest cannot be written.
Status download_item(MediaDownloadClient& client, const AppHandle& app, const SignedInSession& session,
                     const std::filesystem::path& folder, const std::string& item_id,
                     const RunProgress& progress);

}  // namespace tambolin
