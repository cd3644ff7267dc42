#include "transport/stun_error_limiter.h"

#include <algorithm>

namespace webrtc::internal {

StunErrorLimiter::StunErrorLimiter(size_t capacity)
    : capacity_(std::max<size_t>(capacity, 1)) {}

bool StunErrorLimiter::Allow(const UdpAddress& to, int64_t now_ms) {
  const UdpAddress host = to.WithPort(0);
  auto it = by_address_.find(host);
  if (it == by_address_.end()) {
    if (by_address_.size() >= capacity_) {
      if (!lru_.back().answers.Full(now_ms)) {
        ++refused_;
        return false;
      }
      by_address_.erase(lru_.back().host);
      lru_.pop_back();
    }
    lru_.push_front(Bucket{host});
    it = by_address_.emplace(host, lru_.begin()).first;
  } else {
    lru_.splice(lru_.begin(), lru_, it->second);
  }
  if (!it->second->answers.Take(now_ms)) {
    ++refused_;
    return false;
  }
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
