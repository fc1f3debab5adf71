#include "core/curl_transfer_pool.h"

#include <utility>

namespace tambolin {

CurlTransferPool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), transfer_(std::move(other.transfer_)) {}

CurlTransferPool::Lease& CurlTransferPool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    give_back();
    pool_ = std::exchange(other.pool_, nullptr);
    transfer_ = std::move(other.transfer_);
  }
  return *this;
}

CurlTransferPool::Lease::~Lease() { give_back(); }

void CurlTransferPool::Lease::give_back() {
  if (pool_ == nullptr || !transfer_.easy || !transfer_.multi) return;
  // Detached, its connection (if the request left it usable) stays in the multi handle's
  // cache; reset, the idle handle keeps no pointer to the finished request's headers,
  // callbacks or their data.
  (void)curl_multi_remove_handle(transfer_.multi.get(), transfer_.easy.get());
  curl_easy_reset(transfer_.easy.get());
  std::exchange(pool_, nullptr)->put_back(std::move(transfer_));
}

CurlTransferPool::Lease CurlTransferPool::lend() {
  CurlTransfer transfer;
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      transfer = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!transfer.easy) {
    transfer.multi.reset(curl_multi_init());
    transfer.easy.reset(curl_easy_init());
    if (!transfer.multi || !transfer.easy) return Lease{};
  }
  return Lease(this, std::move(transfer));
}

std::size_t CurlTransferPool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

void CurlTransferPool::put_back(CurlTransfer transfer) {
  {
    std::lock_guard lock(mutex_);
    if (idle_.size() < keep_idle_) {
      idle_.push_back(std::move(transfer));
      return;
    }
  }
  // One transfer too many: it closes its connections here, outside the lock.
}

}  // namespace tambolin
