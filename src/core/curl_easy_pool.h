#pragma once
// libcurl handles kept between requests together with the connections they opened, so that
// the next request to the same server skips the connect and the TLS handshake.
#include <cstddef>
#include <mutex>
#include <vector>

#include "core/curl_handles.h"

namespace tambolin {

// Each handle serves one thread at a time: libcurl does not support one connection cache
// shared by concurrent threads, so connections travel with their handle instead. The pool's
// lock is held only to take or put back a handle, never during a request.
class CurlEasyPool {
 public:
  // A handle lent for one request, every option at libcurl's default (its connections and
  // caches kept). It goes back to the pool, options reset, when the lease ends.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    CURL* get() const { return easy_.get(); }
    explicit operator bool() const { return static_cast<bool>(easy_); }

   private:
    friend class CurlEasyPool;
    Lease(CurlEasyPool* pool, CurlEasy easy) : pool_(pool), easy_(std::move(easy)) {}
    void give_back();

    CurlEasyPool* pool_ = nullptr;  // not owned; outlives its leases
    CurlEasy easy_;
  };

  // Keeps at most `keep_idle` handles between requests; more run at once when asked for.
  explicit CurlEasyPool(std::size_t keep_idle) : keep_idle_(keep_idle) {}
  CurlEasyPool(const CurlEasyPool&) = delete;
  CurlEasyPool& operator=(const CurlEasyPool&) = delete;

  // The most recently returned handle (its connection is the least likely to have been
  // closed by the server), or a new one; an empty lease when libcurl has no memory left.
  Lease lend();

  std::size_t idle_count() const;

 private:
  void put_back(CurlEasy easy);

  std::size_t keep_idle_;
  mutable std::mutex mutex_;
  std::vector<CurlEasy> idle_;
};

}  // namespace tambolin
