#include "transport/stun_error_limiter.h"

#include <algorithm>

namespace webrtc::internal {

StunErrorLimiter::StunErrorLimiter(size_t capacity)
    : capacity_(std::max<size_t>(capacity, 1)) {}

void StunErrorLimiter::Refill(Bucket& bucket, int64_t now_ms) {
  const int64_t elapsed_ms = std::max<int64_t>(0, now_ms - bucket.updated_ms);
  bucket.tokens =
      std::min(kBurst, bucket.tokens + static_cast<double>(elapsed_ms) *
                                           kPerSecond / 1000.0);
  bucket.updated_ms = now_ms;
}

bool StunErrorLimiter::Allow(const UdpAddress& to, int64_t now_ms) {
  const UdpAddress host = to.WithPort(0);
  auto it = by_address_.find(host);
  if (it == by_address_.end()) {
    if (by_address_.size() >= capacity_) {
      Bucket& oldest = lru_.back();
      Refill(oldest, now_ms);
      if (oldest.tokens < kBurst) {
        ++refused_;
        return false;
      }
      by_address_.erase(oldest.host);
      lru_.pop_back();
    }
    lru_.push_front(Bucket{host, kBurst, now_ms});
    it = by_address_.emplace(host, lru_.begin()).first;
  } else {
    lru_.splice(lru_.begin(), lru_, it->second);
  }
  Bucket& bucket = *it->second;
  Refill(bucket, now_ms);
  if (bucket.tokens < 1) {
    ++refused_;
    return false;
  }
  bucket.tokens -= 1;
  return true;
}

uint64_t StunErrorLimiter::TakeRefused() {
  const uint64_t refused = refused_;
  refused_ = 0;
  return refused;
}

bool StunErrorLimiter::IsErrorResponse(std::span<const uint8_t> stun) {
  return stun.size() >= 2 && (stun[0] & 0x01) != 0 && (stun[1] & 0x10) != 0;
}

}  // namespace webrtc::internal
