#include "audio_serving/opened_offline_items.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/private_files.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;

// Items kept open: enough for the track that plays, the next one and a few pads.
constexpr std::size_t kKeptItems = 8;

// Tells one sealed file from another: a download puts a new one in place by a rename, which
// brings a new inode. A file changed in place needs no new descriptor, as reads see the change.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> regular_file_identity(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

// What a record file looked like when it was read. A rename puts a new inode in place and a
// write in place changes the size or the change time, so an equal stamp means an equal file;
// except that file times advance in coarse steps, so a file changed again within the step of
// its stamp keeps it. A stamp is therefore trusted only when it was already older than any
// such step when it was taken (the "racy timestamp" rule); otherwise the file is read and
// compared byte for byte on every request.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec changed{};
  bool settled = false;  // taken more than a step after `changed`
  bool same_file(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

constexpr time_t kStampSettles = 2;  // seconds: well above the coarsest file time step

std::optional<FileStamp> stamp_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return FileStamp{info.st_dev, info.st_ino, info.st_size, info.st_ctim,
                   info.st_ctim.tv_sec + kStampSettles < now.tv_sec};
}

// Whether what was kept under `kept` still stands for the file now stamped `now`.
bool still_the_same(const FileStamp& kept, const FileStamp& now) { return kept.settled && kept.same_file(now); }

// The parsed records, with the stamp and the bytes they were parsed from.
struct KeptIndex {
  FileStamp stamp;
  Bytes text;
  std::shared_ptr<const OfflineIndex> index;
};

struct KeptItem {
  std::string key;  // folder and item name
  FileStamp manifest_stamp;
  Bytes manifest_text;
  FileIdentity audio;
  std::shared_ptr<const OpenedOfflineItem> item;
};

std::mutex& kept_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, KeptIndex>& kept_indexes() {
  static std::map<std::string, KeptIndex> indexes;
  return indexes;
}

// Most recently used last.
std::vector<KeptItem>& kept_items() {
  static std::vector<KeptItem> items;
  return items;
}

}  // namespace

OpenedOfflineItem::~OpenedOfflineItem() { ::close(fd_); }

std::shared_ptr<const OfflineIndex> current_offline_index(const fs::path& folder) {
  const fs::path file = folder / "index.json";
  const auto stamp = stamp_of(file);
  if (!stamp) {
    // No entry that can be inspected: an empty index, as `read_offline_index` answers.
    static const auto empty = std::make_shared<const OfflineIndex>();
    return empty;
  }
  const std::string key = folder.string();
  {
    const std::lock_guard guard(kept_mutex());
    const auto kept = kept_indexes().find(key);
    if (kept != kept_indexes().end() && still_the_same(kept->second.stamp, *stamp)) {
      return kept->second.index;
    }
  }
  auto text = read_whole_file(file);
  if (!text) return nullptr;
  std::shared_ptr<const OfflineIndex> index;
  {
    const std::lock_guard guard(kept_mutex());
    const auto kept = kept_indexes().find(key);
    if (kept != kept_indexes().end() && kept->second.text == *text) index = kept->second.index;
  }
  if (!index) {
    auto parsed = parse_offline_index(to_string(*text));
    if (!parsed) return nullptr;
    index = std::make_shared<const OfflineIndex>(std::move(*parsed));
  }
  const std::lock_guard guard(kept_mutex());
  kept_indexes()[key] = KeptIndex{*stamp, std::move(*text), index};
  return index;
}

std::shared_ptr<const OpenedOfflineItem> open_offline_item(const fs::path& folder, std::string_view item_id) {
  const fs::path manifest_path = offline_manifest_path(folder, item_id);
  const fs::path audio_path = offline_audio_path(folder, item_id);
  const auto manifest_stamp = stamp_of(manifest_path);
  const auto audio_now = regular_file_identity(audio_path);
  if (!manifest_stamp || !audio_now) return nullptr;
  const std::string key = (folder / offline_item_name(item_id)).string();

  // The kept item when its files are still the same; the manifest is read only while its
  // stamp cannot be trusted yet.
  const auto kept_item = [&](const Bytes* manifest_text) -> std::shared_ptr<const OpenedOfflineItem> {
    const std::lock_guard guard(kept_mutex());
    auto& items = kept_items();
    const auto kept = std::ranges::find(items, key, &KeptItem::key);
    if (kept == items.end() || kept->audio != *audio_now) return nullptr;
    if (manifest_text != nullptr ? kept->manifest_text != *manifest_text
                                 : !still_the_same(kept->manifest_stamp, *manifest_stamp)) {
      return nullptr;
    }
    kept->manifest_stamp = *manifest_stamp;
    std::rotate(kept, kept + 1, items.end());
    return items.back().item;
  };
  if (auto item = kept_item(nullptr)) return item;
  auto manifest_text = read_whole_file(manifest_path);
  if (!manifest_text) return nullptr;
  if (auto item = kept_item(&*manifest_text)) return item;

  auto manifest = parse_manifest(to_string(*manifest_text));
  if (!manifest) return nullptr;
  const int fd = ::open(audio_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto item = std::make_shared<const OpenedOfflineItem>(fd, std::move(*manifest));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;

  const std::lock_guard guard(kept_mutex());
  auto& items = kept_items();
  std::erase_if(items, [&](const KeptItem& kept) { return kept.key == key; });
  if (items.size() >= kKeptItems) items.erase(items.begin());
  items.push_back(
      KeptItem{key, *manifest_stamp, std::move(*manifest_text), FileIdentity{info.st_dev, info.st_ino}, item});
  return item;
}

}  // namespace tambolin
