/*
 * Turns a picked file into a stored copy and a track record. The bytes pass once from the picked
 * file into a `.part` file while being hashed; the copy is then flushed, checked for audio and
 * read for tags, and only after that takes its final name, which comes from the hash. PartFile
 * owns the temporary copy up to that point, so an early return deletes it. Storing the track's row
 * and queuing it are left to the caller.
 */
#include "mp3_import/mp3_file_import.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <memory>

#include "library/account_folders.h"
#include "library/local_id.h"
#include "mp3_import/mp3_tags.h"
#include "core/hex.h"
#include "core/stop_points.h"
#include "core/unicode_trim.h"
#include "core/utf8_lossy.h"
#include "core/uuid.h"
#include "platform/file_descriptor.h"

namespace tambolin {
namespace {

constexpr std::size_t kCopyBufferSize = 65536;
constexpr std::size_t kMaxTagCodePoints = 140;
constexpr const char* kLocalSource = "windows_local";
constexpr const char* kUnknownArtist = "Artista desconocido";
constexpr const char* kMp3ReadFailed = "Error leyendo el MP3.";

// Deletes the `.part` copy when the import does not get as far as placing it.
class PartFile {
 public:
  explicit PartFile(std::filesystem::path path) : path_(std::move(path)) {}
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() {
    // An empty path means there is nothing left to delete; forget() sets it once the file was
    // renamed, already unlinked or never created.
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::filesystem::path& path() const { return path_; }
  void forget() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// Lets a unique_ptr free the OpenSSL context on every way out of copy_and_hash.
struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The extension of the last component: after its last ".", none for a name whose only "." is
// its first character.
std::optional<std::string_view> extension_of(std::string_view name) {
  // "a.b.mp3" gives "mp3", ".mp3" gives none, and "song." gives an empty extension, which is not
  // the same as none. The result is a view into `name`, so the caller keeps that string alive.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_mp3_extension(const std::filesystem::path& picked) {
  const std::string name = picked.filename().string();
  const auto extension = extension_of(name);
  if (!extension || extension->size() != 3) return false;
  constexpr std::string_view kMp3 = "mp3";
  for (std::size_t i = 0; i < 3; ++i) {
    char c = (*extension)[i];
    // Folds ASCII letters only, so the answer does not depend on the locale: "MP3" and "Mp3" both
    // pass.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kMp3[i]) return false;
  }
  return true;
}

// Uses the same dot rule as extension_of, so "a.b.mp3" gives "a.b" and a name whose only dot comes
// first is kept whole. The cut is made on the raw bytes, before they are converted to UTF-8.
std::string file_stem_text(const std::filesystem::path& picked) {
  const std::string name = picked.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return to_utf8_lossy(name);
  return to_utf8_lossy(std::string_view(name).substr(0, dot));
}

ssize_t read_some(int fd, std::uint8_t* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, size);
    // A read interrupted by a signal is tried again; 0 still means end of file and a negative
    // result a real error.
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Copies the picked file into the `.part` file while hashing it, in one pass with one buffer.
Result<std::string> copy_and_hash(int from, int to) {
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    return fail(kMp3ReadFailed);
  }
  std::array<std::uint8_t, kCopyBufferSize> buffer{};
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got = read_some(from, buffer.data(), buffer.size());
    if (got < 0) return fail(kMp3ReadFailed);
    if (got == 0) break;
    const auto count = static_cast<std::size_t>(got);
    // Counted before the block is written, so a block that passes the limit never reaches the
    // copy. A file of exactly 268435456 bytes is accepted, one byte more is not.
    total += count;
    // The file may have grown since its size was checked.
    if (total > kMaxImportBytes) return fail("El archivo excede 256 MB.");
    // The digest and the copy take the same block, so the hash describes exactly what was written,
    // even if the picked file changes meanwhile.
    if (EVP_DigestUpdate(digest.get(), buffer.data(), count) != 1) {
      return fail(kMp3ReadFailed);
    }
    if (!write_all(to, ByteView(buffer.data(), count))) return fail("No hay espacio para copiar el MP3.");
  }
  std::array<std::uint8_t, 32> sum{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(digest.get(), sum.data(), &length) != 1 || length != sum.size()) {
    return fail(kMp3ReadFailed);
  }
  return to_hex(ByteView(sum.data(), sum.size()));
}

std::uint64_t whole_seconds(double seconds) {
  // Written as a negation so that NaN also gives 0.
  if (!(seconds > 0)) return 0;
  const double floored = std::floor(seconds);
  // The cap is applied before the cast, because converting a double too large for the integer type
  // is undefined. 215.9 gives 215, and both 90000 and infinity give 86400.
  if (floored >= static_cast<double>(kMaxDurationSeconds)) return kMaxDurationSeconds;
  return static_cast<std::uint64_t>(floored);
}

Json track_record(const std::string& id, const std::filesystem::path& picked,
                  const Id3v2Texts& texts, std::uint64_t duration_seconds) {
  return Json{{"id", id},
              {"title", tag_text_or(texts.title, file_stem_text(picked))},
              {"artist", tag_text_or(texts.artist, kUnknownArtist)},
              {"original_filename", file_name_text(picked)},
              {"duration_seconds", duration_seconds},
              {"source", kLocalSource},
              {"genre", ""},
              {"cover_url", ""},
              {"audio_url", ""},
              {"lyrics", ""},
              {"available_app", true},
              {"can_play_full", true},
              {"can_add_to_playlist", true},
              {"access_tier", kLocalSource}};
}

}  // namespace

std::string tag_text_or(const std::optional<std::string>& text, std::string_view fallback) {
  std::string_view chosen = fallback;
  if (text) {
    const std::string_view trimmed = trim_unicode_space(*text);
    // A tag holding nothing but white space counts as absent, so the fallback is used.
    if (!trimmed.empty()) chosen = trimmed;
  }
  // Cutting by code points keeps a multi-byte character whole. The string is made last because
  // `chosen` is only a view into the tag text or the fallback.
  return std::string(first_code_points(chosen, kMaxTagCodePoints));
}

std::string file_name_text(const std::filesystem::path& picked) {
  return to_utf8_lossy(picked.filename().string());
}

Result<Json> import_mp3_file(const AppHandle& app, const SignedInSession& session,
                             const std::filesystem::path& picked) {
  auto folder = imports_folder(app, session.email);
  if (!folder) return fail(folder.error());
  if (!is_mp3_extension(picked)) return fail("Solo se admiten archivos MP3.");

  FileDescriptor source(::open(picked.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source.valid()) return fail("No pudimos abrir el MP3.");
  struct stat info {};
  // Asks the open descriptor rather than the path, so the size belongs to the file that is copied
  // even if the path is replaced in between.
  if (::fstat(source.get(), &info) != 0) return fail("Archivo no disponible.");
  // The lower bound is tested first, so the cast never sees a negative size.
  if (info.st_size < 1 || static_cast<std::uint64_t>(info.st_size) > kMaxImportBytes) {
    return fail("El MP3 debe pesar entre 1 byte y 256 MB.");
  }

  // Made in the imports folder itself, so the later rename stays on one file system and puts the
  // copy in place in a single step. It is declared before `copy`, so on an early return the
  // descriptor is closed before the file is deleted.
  PartFile part(*folder / (new_uuid_v4() + ".part"));
  FileDescriptor copy(
      ::open(part.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!copy.valid()) {
    part.forget();  // nothing was created
    return fail("No pudimos copiar el MP3.");
  }
  auto digest = copy_and_hash(source.get(), copy.get());
  if (!digest) return fail(digest.error());
  // Must succeed before the rename: otherwise a crash could leave a file under its final name
  // without all its content. The result of close counts too, as a late write error can show up
  // there.
  if (::fsync(copy.get()) != 0 || !copy.close()) return fail("No pudimos guardar el MP3.");
  TAMBOLIN_STOP_POINT("import: copy written");

  // Duration and tags are read from the copy, not from the picked file, so they describe the bytes
  // that were hashed. A playing time of 0.4 s passes this test and is recorded as 0 seconds.
  const auto duration = read_mp3_duration(part.path());
  if (!duration || *duration == 0.0) return fail("El archivo no contiene audio MP3 válido.");
  const Id3v2Texts texts = read_id3v2_texts(part.path());

  if (picked.filename().empty()) return fail("Nombre inválido.");
  // The id depends on the content alone: the same bytes picked under two names give one id and one
  // copy, while the record takes its file name from the current pick.
  const std::string id = std::string(kLocalIdPrefix) + *digest;
  const auto final_path = *folder / (id + ".mp3");

  struct stat existing {};
  if (::lstat(final_path.c_str(), &existing) != 0) {
    if (::rename(part.path().c_str(), final_path.c_str()) != 0) {
      return fail("No pudimos guardar la pista.");
    }
    // The path no longer exists under its old name, so PartFile must let go of it.
    part.forget();
    TAMBOLIN_STOP_POINT("import: copy in place", id);
  } else {
    // The same content was imported before: its copy stays.
    if (::unlink(part.path().c_str()) != 0) return fail("No pudimos completar la copia.");
    part.forget();
  }
  return track_record(id, picked, texts, whole_seconds(*duration));
}

}  // namespace tambolin
