#include "audio_serving/opened_offline_items.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// The records are small, so they are read on every request and compared byte for byte with
// what was parsed before: only their parsing is saved, and no change can be missed.
struct KeptIndex {
  Bytes text;
  std::shared_ptr<const OfflineIndex> index;
};

struct KeptItem {
  std::string key;  // folder and item name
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
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    // No entry that can be inspected: an empty index, as `read_offline_index` answers.
    static const auto empty = std::make_shared<const OfflineIndex>();
    return empty;
  }
  auto text = read_whole_file(file);
  if (!text) return nullptr;
  const std::string key = folder.string();
  {
    const std::lock_guard guard(kept_mutex());
    const auto kept = kept_indexes().find(key);
    if (kept != kept_indexes().end() && kept->second.text == *text) return kept->second.index;
  }
  auto parsed = parse_offline_index(to_string(*text));
  if (!parsed) return nullptr;
  auto index = std::make_shared<const OfflineIndex>(std::move(*parsed));
  const std::lock_guard guard(kept_mutex());
  kept_indexes()[key] = KeptIndex{std::move(*text), index};
  return index;
}

std::shared_ptr<const OpenedOfflineItem> open_offline_item(const fs::path& folder, std::string_view item_id) {
  auto manifest_text = read_whole_file(offline_manifest_path(folder, item_id));
  if (!manifest_text) return nullptr;
  const fs::path audio_path = offline_audio_path(folder, item_id);
  const auto audio_now = regular_file_identity(audio_path);
  if (!audio_now) return nullptr;

  const std::string key = (folder / offline_item_name(item_id)).string();
  {
    const std::lock_guard guard(kept_mutex());
    auto& items = kept_items();
    const auto kept = std::ranges::find(items, key, &KeptItem::key);
    if (kept != items.end()) {
      if (kept->audio == *audio_now && kept->manifest_text == *manifest_text) {
        std::rotate(kept, kept + 1, items.end());
        return items.back().item;
      }
      items.erase(kept);  // an older version of the files
    }
  }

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
  items.push_back(KeptItem{key, std::move(*manifest_text), FileIdentity{info.st_dev, info.st_ino}, item});
  return item;
}

}  // namespace tambolin
