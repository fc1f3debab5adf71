#include "core/curl_easy_pool.h"

#include <utility>

namespace tambolin {

CurlEasyPool::Lease& CurlEasyPool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    give_back();
    pool_ = std::exchange(other.pool_, nullptr);
    easy_ = std::move(other.easy_);
  }
  return *this;
}

CurlEasyPool::Lease::~Lease() { give_back(); }

void CurlEasyPool::Lease::give_back() {
  if (pool_ == nullptr || !easy_) return;
  // An idle handle keeps no pointer to the finished request's headers, callbacks or their
  // data, and the next request starts from libcurl's defaults.
  curl_easy_reset(easy_.get());
  pool_->put_back(std::move(easy_));
}

CurlEasyPool::Lease CurlEasyPool::lend() {
  CurlEasy easy;
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      easy = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!easy) {
    easy.reset(curl_easy_init());
    if (!easy) return Lease{};
  }
  return Lease(this, std::move(easy));
}

std::size_t CurlEasyPool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

void CurlEasyPool::put_back(CurlEasy easy) {
  {
    std::lock_guard lock(mutex_);
    if (idle_.size() < keep_idle_) {
      idle_.push_back(std::move(easy));
      return;
    }
  }
  // One handle too many: it closes its connections here, outside the lock.
}

}  // namespace tambolin
