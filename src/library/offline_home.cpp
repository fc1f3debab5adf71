#include "library/offline_home.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include "library/account_folders.h"
#include "library/library_key.h"
#include "library/offline_folder_changes.h"
#include "core/aes_gcm.h"
#include "platform/private_files.h"

namespace tambolin {
namespace {

constexpr const char* kClearFailed = "No pudimos actualizar la biblioteca offline.";
constexpr const char* kSaveFailed = "No pudimos guardar el repertorio.";
constexpr const char* kSealFailed = "No pudimos cifrar la biblioteca.";
constexpr const char* kNoOfflineCopy = "Esta cuenta no tiene una biblioteca offline descargada.";

constexpr std::string_view kSaltName = "salt";

// One mutex per offline folder, kept for the life of the process. Two overlapping saves would
// otherwise share `home.part`; a torn copy renamed into place would not open with the key and
// the next save would take it for another key's copy and clear the account's downloads.
std::shared_ptr<std::mutex> save_mutex_for(const std::filesystem::path& folder) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::shared_ptr<std::mutex>> registry;
  const std::lock_guard guard(registry_mutex);
  auto& slot = registry[folder.string()];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

// What `home.enc` holds, as far as a save is concerned.
enum class ExistingCopy {
  replaceable,  // missing or unreadable, or sealed with this key: simply replaced
  same,         // sealed with this key and holding exactly the text to save
  foreign,      // does not open with this key: sealed under another key, or damaged
};

ExistingCopy existing_copy(const Key& key, const std::filesystem::path& copy, std::string_view text) {
  const auto sealed = read_whole_file(copy);
  if (!sealed) return ExistingCopy::replaceable;
  const auto plain = decrypt_library_blob(key, *sealed);
  if (!plain) return ExistingCopy::foreign;
  const bool same = plain->size() == text.size() && std::equal(plain->begin(), plain->end(), text.begin(),
                                                                [](auto byte, char c) {
                                                                  return static_cast<char>(byte) == c;
                                                                });
  return same ? ExistingCopy::same : ExistingCopy::replaceable;
}

// Removes every entry but `salt`, each as a file: a sub-folder stays. The listing is taken
// whole before anything is deleted, so a failed listing deletes nothing.
Status clear_folder_but_salt(const std::filesystem::path& folder) {
  std::error_code ec;
  std::vector<std::filesystem::directory_entry> entries;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return fail(kClearFailed);
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) return fail(kClearFailed);
  for (const auto& entry : entries) {
    // The lock files stay: others may hold them, and a new file under the name would not be
    // the one they hold.
    const auto name = entry.path().filename();
    if (name == kSaltName || name == kOfflineIndexLockName || name == kOfflineDownloadLockName) continue;
    std::error_code kind_ec;
    if (entry.symlink_status(kind_ec).type() == std::filesystem::file_type::directory) continue;
    std::error_code remove_ec;
    std::filesystem::remove(entry.path(), remove_ec);  // a failed deletion is not a failure
  }
  return ok();
}

}  // namespace

Status save_offline_home(const AppHandle& app, const SignedInSession& session, const Json& home) {
  std::string text;
  try {
    text = to_json_text(home);
  } catch (const std::exception&) {
    return fail(kSaveFailed);
  }
  return save_offline_home_text(app, session, text);
}

Status save_offline_home_text(const AppHandle& app, const SignedInSession& session,
                              std::string_view home_text) {
  const auto folder = offline_folder(app, session.email);
  if (!folder) return fail(folder.error());
  const std::filesystem::path copy = *folder / "home.enc";
  const std::filesystem::path part = *folder / "home.part";

  const auto mutex = save_mutex_for(*folder);
  const std::lock_guard guard(*mutex);

  const ExistingCopy existing = existing_copy(session.key, copy, home_text);
  // The library did not change since the copy was written (most background syncs): writing
  // the same text again would only cost the sealing and the disk.
  if (existing == ExistingCopy::same) return ok();
  if (existing == ExistingCopy::foreign) {
    const auto changes = offline_folder_changes(*folder);
    const auto held = changes->hold();
    if (!held) return fail(kClearFailed);
    // Clearing now would delete what the running download has just finished, and its index
    // entry would then list items that are gone. The copy is left as it is and the next save,
    // after the download, clears the folder.
    if (changes->download_running_removing_unusable_lock(*held)) return fail(kClearFailed);
    if (auto cleared = clear_folder_but_salt(*folder); !cleared) return cleared;
  }
  const auto sealed = seal(session.key, as_bytes(home_text));
  if (!sealed) return fail(kSealFailed);
  // Synced before the rename, so a crash can leave the old copy or the new one, never an
  // empty or torn `home.enc`.
  if (!write_private_file(part, *sealed, /*sync=*/true)) return fail(kSaveFailed);
  if (!replace_file(part, copy)) return fail(kSaveFailed);
  return ok();
}

Result<Json> open_offline_home(const AppHandle& app, const std::string& email, const Key& key) {
  const auto folder = offline_folder(app, email);
  if (!folder) return fail(folder.error());
  const auto sealed = read_whole_file(*folder / "home.enc");
  if (!sealed) return fail(kNoOfflineCopy);
  const auto plain = decrypt_library_blob(key, *sealed);
  if (!plain) return fail(plain.error());
  auto home = parse_json(to_string(*plain));
  // Every caller reads members of the home record, so anything but an object is damage.
  if (!home || !home->is_object()) return fail(kOfflineHomeDamaged);
  return std::move(*home);
}

}  // namespace tambolin
