/*
 * Implements the two-level limiter: an error answer goes out only if both the destination's host
 * bucket and its network bucket yield a token, each looked up by the address cut down to a prefix.
 * Each table is a list in least-recently-used order, indexed by a hash map from prefix to list
 * position.
 */
#include "transport/stun_error_limiter.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace webrtc::internal {
namespace {

// Clears all but the first `bits` of `bytes` (an address in network order).
void KeepPrefix(uint8_t* bytes, size_t size, int bits) {
  for (size_t i = 0; i < size; ++i) {
    // Example with bits = 20: bytes 0 and 1 keep 8 bits (mask 0xFF), byte 2 keeps 4 (0xFF00 >> 4,
    // cut to 0xF0), byte 3 keeps none (0x00).
    const int kept = std::clamp(bits - static_cast<int>(i) * 8, 0, 8);
    bytes[i] &= static_cast<uint8_t>(0xFF00 >> kept);
  }
}

// `address` without its port and with only the first `ipv4_bits` (IPv4, also
// mapped into IPv6) or `ipv6_bits` of its IP address.
UdpAddress Prefix(const UdpAddress& address, int ipv4_bits, int ipv6_bits) {
  if (address.family() == AF_INET) {
    sockaddr_in v4;
    std::memcpy(&v4, address.sockaddr_ptr(), sizeof(v4));
    v4.sin_port = 0;
    KeepPrefix(reinterpret_cast<uint8_t*>(&v4.sin_addr), sizeof(v4.sin_addr),
               ipv4_bits);
    return *UdpAddress::FromSockaddr(reinterpret_cast<const sockaddr*>(&v4),
                                     sizeof(v4));
  }
  sockaddr_in6 v6;
  std::memcpy(&v6, address.sockaddr_ptr(), sizeof(v6));
  v6.sin6_port = 0;
  v6.sin6_scope_id = 0;
  // A v4-mapped address keeps its 96-bit mapping prefix plus the IPv4 bits, so 24 bits become 120
  // and mapped sources of one /24 share a network bucket; port and scope id are cleared so they
  // never split a bucket.
  const int bits =
      IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr) ? 96 + ipv4_bits : ipv6_bits;
  KeepPrefix(v6.sin6_addr.s6_addr, sizeof(v6.sin6_addr.s6_addr), bits);
  return *UdpAddress::FromSockaddr(reinterpret_cast<const sockaddr*>(&v6),
                                   sizeof(v6));
}

}  // namespace

StunErrorLimiter::StunErrorLimiter(size_t capacity)
    : hosts_(capacity, kBurst, kPerSecond),
      networks_(capacity, kNetworkBurst, kNetworkPerSecond) {}

bool StunErrorLimiter::Allow(const UdpAddress& to, int64_t now_ms) {
  if (to.IsNil())
    return false;
  // The host first: a host over its share spends nothing of its network's.
  TokenBucket* host = hosts_.Find(Prefix(to, 32, 128), now_ms);
  // The converse does not hold: a refusal by the network still costs the host its token.
  TokenBucket* network =
      host && host->Take(now_ms)
          ? networks_.Find(Prefix(to, kIpv4NetworkBits, kIpv6NetworkBits),
                           now_ms)
          : nullptr;
  if (!network || !network->Take(now_ms)) {
    ++refused_;
    return false;
  }
  return true;
}

StunErrorLimiter::PrefixBuckets::PrefixBuckets(size_t capacity,
                                               double burst,
                                               double per_second)
    : capacity_(std::max<size_t>(capacity, 1)),
      burst_(burst),
      per_second_(per_second) {}

TokenBucket* StunErrorLimiter::PrefixBuckets::Find(const UdpAddress& prefix,
                                                   int64_t now_ms) {
  auto it = by_prefix_.find(prefix);
  if (it != by_prefix_.end()) {
    // splice moves the node without invalidating its iterator, so the map entry stays valid.
    lru_.splice(lru_.begin(), lru_, it->second);
    return &it->second->answers;
  }
  if (by_prefix_.size() >= capacity_) {
    // Only the least recently used entry is a candidate for eviction; no other entry is tried.
    if (!lru_.back().answers.Full(now_ms))
      return nullptr;
    by_prefix_.erase(lru_.back().prefix);
    lru_.pop_back();
  }
  lru_.push_front(Bucket{prefix, TokenBucket(burst_, per_second_)});
  by_prefix_.emplace(prefix, lru_.begin());
  return &lru_.front().answers;
}

uint64_t StunErrorLimiter::TakeRefused() {
  const uint64_t refused = refused_;
  refused_ = 0;
  return refused;
}

bool StunErrorLimiter::IsErrorResponse(std::span<const uint8_t> stun) {
  // The class bits sit in the message type's first two bytes: C1 is 0x01 of byte 0, C0 is 0x10 of
  // byte 1. Example: 0x0111, a Binding error response, has both; anything shorter than 2 bytes is
  // not one.
  return stun.size() >= 2 && (stun[0] & 0x01) != 0 && (stun[1] & 0x10) != 0;
}

}  // namespace webrtc::internal
