#pragma once
// libcurl transfers kept between requests together with the connections they opened, so
// that the next request to the same server skips the connect and the TLS handshake.
#include <cstddef>
#include <mutex>
#include <vector>

#include "core/curl_handles.h"

namespace tambolin {

// One transfer's handles: an easy handle and the multi handle that drives it and keeps its
// connections. The easy handle is attached to the multi handle only while a request runs.
struct CurlTransfer {
  CurlMulti multi;
  CurlEasy easy;
};

// Each transfer serves one thread at a time: libcurl does not support one connection cache
// shared by concurrent threads, so connections travel with their transfer instead. The
// pool's lock is held only to take or put back a transfer, never during a request.
class CurlTransferPool {
 public:
  // A transfer lent for one request, every option of its easy handle at libcurl's default.
  // It goes back to the pool, detached and reset, when the lease ends.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    CURL* easy() const { return transfer_.easy.get(); }
    CURLM* multi() const { return transfer_.multi.get(); }
    explicit operator bool() const { return transfer_.easy && transfer_.multi; }

   private:
    friend class CurlTransferPool;
    Lease(CurlTransferPool* pool, CurlTransfer transfer) : pool_(pool), transfer_(std::move(transfer)) {}
    void give_back();

    CurlTransferPool* pool_ = nullptr;  // not owned; outlives its leases
    CurlTransfer transfer_;
  };

  // Keeps at most `keep_idle` transfers between requests; more run at once when asked for.
  explicit CurlTransferPool(std::size_t keep_idle) : keep_idle_(keep_idle) {}
  CurlTransferPool(const CurlTransferPool&) = delete;
  CurlTransferPool& operator=(const CurlTransferPool&) = delete;

  // The most recently returned transfer (its connection is the least likely to have been
  // closed by the server), or a new one; an empty lease when libcurl has no memory left.
  Lease lend();

  std::size_t idle_count() const;

 private:
  void put_back(CurlTransfer transfer);

  std::size_t keep_idle_;
  mutable std::mutex mutex_;
  std::vector<CurlTransfer> idle_;
};

}  // namespace tambolin
