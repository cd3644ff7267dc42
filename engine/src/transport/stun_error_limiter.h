#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <span>
#include <unordered_map>

#include "transport/token_bucket.h"
#include "transport/udp_address.h"

namespace webrtc::internal {

// Bounds the STUN error answers sent to each source address. An error
// answers a request that proved nothing (no MESSAGE-INTEGRITY, a bad one),
// so its source may be forged: without a bound the transport would reflect
// whatever anyone sends at a victim's address. A token bucket per IP address
// (every port of a host is one victim) in a table of bounded size, least
// recently used first. When the table is full, only an entry whose bucket has
// refilled is dropped (it holds nothing a new one would not); if none has, the
// new source gets no answer, so that a flood of sources cannot reset the
// bucket of another. Used on the loop thread only.
class StunErrorLimiter {
 public:
  static constexpr double kBurst = 4;
  static constexpr double kPerSecond = 2;
  static constexpr size_t kDefaultCapacity = 1024;

  explicit StunErrorLimiter(size_t capacity = kDefaultCapacity);
  StunErrorLimiter(const StunErrorLimiter&) = delete;
  StunErrorLimiter& operator=(const StunErrorLimiter&) = delete;

  // Whether an error answer may go to `to` at `now_ms`; takes its token.
  bool Allow(const UdpAddress& to, int64_t now_ms);
  size_t size() const { return by_address_.size(); }
  // Answers refused since the last call, for a summary in the log.
  uint64_t TakeRefused();

  // Whether a STUN message is an error response (RFC 5389 section 6: both
  // class bits set).
  static bool IsErrorResponse(std::span<const uint8_t> stun);

 private:
  struct Bucket {
    UdpAddress host;  // port 0
    TokenBucket answers{kBurst, kPerSecond};
  };
  using Lru = std::list<Bucket>;  // most recently used first

  const size_t capacity_;
  Lru lru_;
  std::unordered_map<UdpAddress, Lru::iterator, UdpAddressHash> by_address_;
  uint64_t refused_ = 0;
};

}  // namespace webrtc::internal
