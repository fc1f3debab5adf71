#include "account/saved_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <string_view>

#include "account/app_data_folder.h"
#include "core/json.h"
#include "platform/private_files.h"

namespace tambolin {
namespace {

// The written form: members in this order, no white space. Text that is not valid UTF-8
// cannot be written as JSON; replacing it would silently store another e-mail or token.
std::optional<std::string> to_session_json(const SavedSession& saved) {
  Json key = Json::array();
  for (const std::uint8_t byte : saved.key) key.push_back(byte);
  Json object = Json::object();
  object["email"] = saved.email;
  object["refresh_token"] = saved.refresh_token;
  object["key"] = std::move(key);
  try {
    return object.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::optional<Key> key_from_json(const Json& value) {
  if (!value.is_array() || value.size() != Key{}.size()) return std::nullopt;
  Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    const Json& item = value[i];
    // Only whole numbers 0 to 255 written without a sign: the reader keeps those as
    // unsigned; 1.0 is a float and a number with a minus sign is signed.
    if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(item.get<std::uint64_t>());
  }
  return key;
}

bool is_session_member(const std::string& name) {
  return name == "email" || name == "refresh_token" || name == "key";
}

}  // namespace

// The accepted form: one object (JSON white space around it), the three members each exactly
// once, members of other names skipped whatever they hold (repeated ones too).
std::optional<SavedSession> parse_session_json(std::string_view text) {
  // The JSON reader would skip a byte-order mark; the accepted form has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // The JSON value would keep only the last of a repeated member; the reader sees each.
  std::set<std::string> members_seen;
  bool duplicate = false;
  auto watch = [&](const std::string& name) {
    if (is_session_member(name) && !members_seen.insert(name).second) duplicate = true;
  };
  const auto parsed = read_json(text, {.refuse_repeated_members = false,
                                       .on_top_level_member = watch,
                                       .added_to_object = {},
                                       .bound_memory_by_size = false});
  if (duplicate || !parsed || !parsed->is_object()) return std::nullopt;
  const Json& value = *parsed;

  const auto email = value.find("email");
  const auto token = value.find("refresh_token");
  const auto key_value = value.find("key");
  if (email == value.end() || token == value.end() || key_value == value.end()) return std::nullopt;
  if (!email->is_string() || !token->is_string()) return std::nullopt;
  const auto key = key_from_json(*key_value);
  if (!key) return std::nullopt;
  return SavedSession{email->get<std::string>(), token->get<std::string>(), *key};
}

namespace {

// One save at a time in this process: every save goes through the one name session.part.
std::mutex& save_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

Result<std::filesystem::path> session_file_path(const AppHandle& app) {
  const auto folder = prepare_app_data_folder(app, kSessionFolderNotPrepared);
  if (!folder) return fail(folder.error());
  return *folder / kSessionFileName;
}

Result<std::optional<SavedSession>> load_saved_session(const AppHandle& app) {
  const auto path = session_file_path(app);
  if (!path) return fail(path.error());
  struct stat info {};
  if (::stat(path->c_str(), &info) != 0) return std::optional<SavedSession>{};
  const auto blob = read_whole_file(*path);
  if (!blob) return fail(kSessionNotReadable);
  auto plain = app.protector ? app.protector->unprotect(*blob) : std::nullopt;
  if (!plain) return fail(kSessionNotUnprotected);
  auto saved = parse_session_json(to_string(*plain));
  if (!saved) return fail(kSessionDamaged);
  return std::optional<SavedSession>(std::move(*saved));
}

Status save_session(const AppHandle& app, const SavedSession& saved) {
  const auto json = to_session_json(saved);
  if (!json) return fail(kSessionNotSaved);
  // The folder first: one refused (a link, say) is named to the user, and the protector, which
  // keeps its key in the same folder, then refuses it without a text of its own.
  const auto path = session_file_path(app);
  if (!path) return fail(path.error());
  const auto blob = app.protector ? app.protector->protect(as_bytes(*json)) : std::nullopt;
  if (!blob) return fail(kSessionNotProtected);

  const std::lock_guard<std::mutex> saving(save_mutex());
  const std::filesystem::path part = path->parent_path() / kSessionPartFileName;
  // Synced before the rename, so a crash leaves the old file or the whole new one.
  if (!write_private_file(part, *blob, /*sync=*/true)) return fail(kSessionNotSaved);
  if (!replace_file(part, *path)) return fail(kSessionNotSaved);
  return ok();
}

void clear_saved_session(const AppHandle& app) {
  const auto path = session_file_path(app);
  if (!path) return;
  // unlink, not a general remove: a folder of that name is left alone.
  ::unlink(path->c_str());
}

}  // namespace tambolin
