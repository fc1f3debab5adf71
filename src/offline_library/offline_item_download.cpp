/*
 * Fetches one item over HTTP and stores it encrypted, with a manifest that describes it.
 * `download_item` builds the signed-in request and hands the client a `SealingReceiver`, which
 * checks the reply head, gathers the body into chunks, encrypts them and appends them to the part
 * file. Its `finish` turns the result into a manifest or one failure text. Only then are files of
 * an earlier copy touched, in a fixed order: old manifest removed, new audio moved in, new
 * manifest written last.
 */
#include "offline_library/offline_item_download.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>

#include "account/device_id.h"
#include "offline_library/decimal_text.h"
#include "offline_library/offline_progress_events.h"
#include "core/random.h"
#include "core/stop_points.h"
#include "platform/appendable_private_file.h"
#include "platform/private_files.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kConnectToDownload = "Conéctate para descargar.";
constexpr const char* kDownloadInterrupted = "Se interrumpió la descarga. Revisa tu conexión.";
constexpr const char* kNoSize = "El servidor no indicó el tamaño del audio.";
constexpr const char* kNotFromStart = "El servidor no inició el audio desde el principio.";
constexpr const char* kInvalidSize = "El tamaño del audio no es válido.";
constexpr const char* kTooLarge = "El audio excede el tamaño permitido para offline.";
constexpr const char* kNotAudio = "El servidor no entregó un archivo de audio.";
constexpr const char* kCannotSaveAudio = "No pudimos guardar el audio en esta PC.";
constexpr const char* kIncomplete = "La descarga quedó incompleta.";
constexpr const char* kCannotSeal = "No pudimos cifrar el audio.";
constexpr const char* kNoSpace = "No hay espacio para guardar el audio.";
constexpr const char* kNotCompleted = "No pudimos completar la descarga.";
constexpr const char* kManifestNotSaved = "No pudimos guardar el índice del audio.";

std::string status_failure(long status) {
  return "No pudimos descargar el audio (error " + std::to_string(status) + ").";
}

// A value that can be taken as it is: tab or visible ASCII only.
bool is_plain_header_value(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

// Names compare without regard to ASCII case, so "content-range" is found as "Content-Range". When
// a header repeats, its first value counts.
std::optional<std::string> first_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (std::ranges::equal(key, name, [](char a, char b) {
          const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
          return lower(a) == lower(b);
        })) {
      return value;
    }
  }
  return std::nullopt;
}

// The item's size and media type, as the reply head states them.
struct AcceptedHead {
  std::uint64_t size = 0;
  std::string mime;
};

// Takes the size from the end of the range: "bytes 0-999/1000" gives 1000. Only 206 is accepted,
// because the size is read from `Content-Range`, the header of a partial reply; even a 200 with
// the whole audio is refused.
Result<AcceptedHead> accept_head(long status, const HttpHeaders& headers) {
  if (status != 206) return fail(status_failure(status));
  const auto range = first_header(headers, "Content-Range");
  if (!range || !is_plain_header_value(*range)) return fail(kNoSize);
  if (!range->starts_with("bytes 0-")) return fail(kNotFromStart);
  const auto slash = range->rfind('/');
  // Without a slash the whole value goes to the parser, which refuses it, as it does a "*" for an
  // unknown size; both end in `kInvalidSize`.
  const std::string_view stated =
      slash == std::string::npos ? std::string_view(*range) : std::string_view(*range).substr(slash + 1);
  const auto size = parse_decimal_u64(stated);
  if (!size) return fail(kInvalidSize);
  // An empty item is refused too, as `read_item_manifest` would never accept a manifest of length
  // 0.
  if (*size == 0 || *size > kLargestOfflineItem) return fail(kTooLarge);

  auto type = first_header(headers, "Content-Type");
  std::string mime = type && is_plain_header_value(*type) ? *type : "audio/mpeg";
  if (!mime.starts_with("audio/") && mime != "application/octet-stream") return fail(kNotAudio);
  return AcceptedHead{*size, std::move(mime)};
}

// Seals the body into `{hex}.part` as it arrives, one 1 MiB chunk at a time.
class SealingReceiver final : public MediaReceiver {
 public:
  // Keeps references to `app`, `key` and `progress` and a view of `item_id`, so all of them must
  // outlive the receiver.
  SealingReceiver(const AppHandle& app, const Key& key, fs::path part, std::string_view item_id,
                  const RunProgress& progress)
      : app_(app), key_(key), part_(std::move(part)), item_id_(item_id), progress_(progress) {}

  // The part file is created only once the head is accepted, so a refused reply leaves the disk as
  // it was.
  bool head(long status, const HttpHeaders& headers) override {
    auto accepted = accept_head(status, headers);
    if (!accepted) return stop(accepted.error());
    accepted_ = std::move(*accepted);
    file_ = AppendablePrivateFile::create(part_);
    if (!file_) return stop(kCannotSaveAudio);
    part_created_ = true;
    chunk_.reserve(static_cast<std::size_t>(chunk_size(0)));
    return true;
  }

  bool body(std::string_view piece) override {
    // After the last byte, going on would seal an empty chunk and add a nonce that the length does
    // not account for.
    if (!accepted_ || !file_ || stored_ == accepted_->size) return false;
    while (!piece.empty()) {
      // Never zero, since a full chunk is sealed at once. An item of 2.5 MiB is cut into chunks of
      // 1, 1 and 0.5 MiB, however the pieces arrive.
      const std::uint64_t wanted = chunk_size(stored_) - chunk_.size();
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, piece.size()));
      chunk_.insert(chunk_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
      piece.remove_prefix(take);
      if (chunk_.size() == chunk_size(stored_) && !seal_chunk()) return false;
      // The item ends with its stated size: whatever follows is never read, and a service
      // that keeps the connection open after the last byte does not hold the item.
      if (stored_ == accepted_->size) return false;
    }
    return true;
  }

  // After the request: the manifest once every byte is sealed and flushed, or the failure.
  Result<Manifest> finish(MediaOutcome outcome) {
    // `stopped` is the usual outcome of a complete item, because `body` ends the request itself
    // after the last byte. So beyond `no_head` the outcome is not consulted: the failure text and
    // the byte count decide.
    if (outcome == MediaOutcome::no_head) return fail(kDownloadInterrupted);
    if (failure_) return fail(*failure_);
    // Counts sealed bytes only: an item of 1.5 MiB cut off at 1.2 MiB has 1 MiB stored and is
    // incomplete.
    if (!accepted_ || !file_ || stored_ != accepted_->size) return fail(kIncomplete);
    if (!file_->sync_and_close()) return fail(kNotCompleted);
    return Manifest{accepted_->size, accepted_->mime, std::move(nonces_)};
  }

  bool part_created() const { return part_created_; }

 private:
  // `offset` must not exceed the item's size, or the unsigned subtraction wraps.
  std::uint64_t chunk_size(std::uint64_t offset) const {
    return accepted_ ? std::min(accepted_->size - offset, kAudioChunkSize) : kAudioChunkSize;
  }

  bool stop(std::string text) {
    failure_ = std::move(text);
    return false;
  }

  bool seal_chunk() {
    // A fresh nonce per chunk, as all chunks share one key and GCM must not see a nonce twice
    // under it.
    Nonce nonce{};
    if (!fill_random(nonce)) return stop(kCannotSeal);
    const auto sealed = gcm_encrypt(key_, nonce, chunk_);
    if (!sealed) return stop(kCannotSeal);
    if (!file_->append(*sealed)) return stop(kNoSpace);
    // Nonce and count advance only after the append succeeded, so both match what the file holds.
    nonces_.push_back(nonce);
    stored_ += chunk_.size();
    chunk_.clear();
    emit_chunk_progress(app_, progress_.completed.load(), progress_.total, item_id_, stored_,
                        accepted_->size);
    return true;
  }

  const AppHandle& app_;
  const Key& key_;
  fs::path part_;
  std::string_view item_id_;
  const RunProgress& progress_;
  std::optional<AcceptedHead> accepted_;
  std::optional<AppendablePrivateFile> file_;
  bool part_created_ = false;
  Bytes chunk_;
  std::uint64_t stored_ = 0;
  std::vector<Nonce> nonces_;
  std::optional<std::string> failure_;
};

}  // namespace

Status download_item(MediaDownloadClient& client, const AppHandle& app, const SignedInSession& session,
                     const fs::path& folder, const std::string& item_id, const RunProgress& progress) {
  if (!session.id_token) return fail(kConnectToDownload);
  const std::string url = app.settings.api_base + "/stream-pro-track.php?item_id=" + item_id;
  HttpHeaders headers{{"Authorization", "Bearer " + *session.id_token}};
  const auto device = load_device_id(app);
  if (!device) return fail(device.error());
  headers.emplace_back("X-Tambolin-Device", *device);
  headers.emplace_back("X-Tambolin-Platform", "windows");
  // Asks for everything, but as a range, since `accept_head` takes only a 206.
  headers.emplace_back("Range", "bytes=0-");

  const fs::path part = offline_part_path(folder, item_id);
  auto manifest = [&]() -> Result<Manifest> {
    SealingReceiver receiver(app, session.key, part, item_id, progress);
    const MediaOutcome outcome = client.get(url, headers, receiver);
    auto sealed = receiver.finish(outcome);
    if (!sealed && receiver.part_created()) {
      std::error_code ignored;
      fs::remove(part, ignored);
    }
    return sealed;
  }();
  if (!manifest) return fail(manifest.error());
  TAMBOLIN_STOP_POINT("download: audio sealed", item_id);

  // The manifest of an earlier copy goes before the new audio comes in: beside audio of the
  // same size it would pass for its manifest, and open nothing.
  std::error_code manifest_left;
  // A manifest that does not exist is no error here, so a first download passes.
  fs::remove(offline_manifest_path(folder, item_id), manifest_left);
  if (manifest_left) return fail(kNotCompleted);
  TAMBOLIN_STOP_POINT("download: earlier manifest removed", item_id);

  if (!replace_file(part, offline_audio_path(folder, item_id))) return fail(kNotCompleted);
  TAMBOLIN_STOP_POINT("download: audio in place", item_id);

  // Last, and whole or not at all: the item counts as downloaded only from here on.
  if (!write_item_manifest(folder, item_id, *manifest)) return fail(kManifestNotSaved);
  TAMBOLIN_STOP_POINT("download: manifest in place", item_id);
  return ok();
}

}  // namespace tambolin
