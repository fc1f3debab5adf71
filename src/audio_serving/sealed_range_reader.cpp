#include "audio_serving/sealed_range_reader.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <memory>

namespace tambolin {
namespace {

// For the bytes of a chunk outside the range: small enough to stay in the processor's cache
// between the read and the decryption, large enough that the system calls do not count.
constexpr std::size_t kWindow = 256 * 1024;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

bool read_exactly(int fd, std::uint8_t* to, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t got = ::pread(fd, to, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // an early end of the file counts as damage
    to += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// Decrypts `size` bytes in place; false when the cipher refuses.
bool decrypt_in_place(EVP_CIPHER_CTX* ctx, std::uint8_t* bytes, std::size_t size) {
  int written = 0;
  return EVP_DecryptUpdate(ctx, bytes, &written, bytes, static_cast<int>(size)) == 1 &&
         static_cast<std::size_t>(written) == size;
}

// Reads and decrypts the stored bytes [first, last) of a chunk through the window, only to
// bring them into the tag check.
bool pass_through(int fd, EVP_CIPHER_CTX* ctx, std::uint64_t base, std::uint64_t first, std::uint64_t last,
                  std::uint8_t* window) {
  while (first < last) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(last - first, kWindow));
    if (!read_exactly(fd, window, size, base + first) || !decrypt_in_place(ctx, window, size)) return false;
    first += size;
  }
  return true;
}

// Opens chunk `index` and copies its plaintext bytes [from, to) to `out`. The bytes wanted are
// read straight into `out` and decrypted there, in one go; the others pass through the window
// and are thrown away. The tag is checked at the end, so `out` is only trusted when this
// answers true.
bool open_chunk(int fd, EVP_CIPHER_CTX* ctx, const Nonce& nonce, std::uint64_t index,
                std::uint64_t plain_size, std::uint64_t from, std::uint64_t to, std::uint8_t* out,
                std::uint8_t* window) {
  const std::uint64_t base = index * kStoredChunkSize;
  if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) != 1) return false;
  if (!pass_through(fd, ctx, base, 0, from, window)) return false;
  const auto wanted = static_cast<std::size_t>(to - from);
  if (!read_exactly(fd, out, wanted, base + from) || !decrypt_in_place(ctx, out, wanted)) return false;
  if (!pass_through(fd, ctx, base, to, plain_size, window)) return false;

  std::array<std::uint8_t, kGcmTagSize> tag;
  if (!read_exactly(fd, tag.data(), tag.size(), base + plain_size)) return false;
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()) != 1) {
    return false;
  }
  std::array<std::uint8_t, 16> none;  // GCM writes nothing here
  int final_size = 0;
  return EVP_DecryptFinal_ex(ctx, none.data(), &final_size) == 1;
}

}  // namespace

bool read_sealed_range(int fd, const Key& key, const Manifest& manifest, std::uint64_t first,
                       std::uint64_t last, char* out) {
  if (first > last || last >= manifest.length) return false;
  CipherContext ctx(EVP_CIPHER_CTX_new());
  // The key is set once; each chunk only brings its nonce.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr) != 1) {
    return false;
  }
  // Overwritten before each use; only the bytes of a chunk outside the range pass through it.
  const auto window = std::make_unique_for_overwrite<std::uint8_t[]>(kWindow);
  auto* target = reinterpret_cast<std::uint8_t*>(out);
  for (std::uint64_t i = first / kAudioChunkSize; i <= last / kAudioChunkSize; ++i) {
    if (i >= manifest.nonces.size()) return false;
    const std::uint64_t chunk_start = i * kAudioChunkSize;
    const std::uint64_t plain_size = std::min(manifest.length - chunk_start, kAudioChunkSize);
    const std::uint64_t from = first > chunk_start ? first - chunk_start : 0;
    const std::uint64_t to = std::min(last - chunk_start + 1, plain_size);
    if (!open_chunk(fd, ctx.get(), manifest.nonces[static_cast<std::size_t>(i)], i, plain_size, from, to,
                    target, window.get())) {
      return false;
    }
    target += to - from;
  }
  return true;
}

}  // namespace tambolin
