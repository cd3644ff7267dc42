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
// whatever anyone sends at a victim's address. Two token buckets stand
// between a request and its answer: one per host (every port of an IP
// address is one victim) and one per network, an IPv4 /24 or an IPv6 /64,
// since a single host holds a whole /64 and a forger cycling through its
// addresses would otherwise get a host's share for each of them. The
// network's share is a few hosts' worth: error answers only tell a
// misconfigured peer what is wrong, and nobody needs many. Hosts and
// networks each have a table of bounded size, least recently used first.
// When a table is full, only an entry whose bucket has refilled is dropped
// (it holds nothing a new one would not); if none has, the new source gets no
// answer, so that a flood of sources cannot reset the bucket of another. Used
// on the loop thread only.
class StunErrorLimiter {
 public:
  static constexpr double kBurst = 4;
  static constexpr double kPerSecond = 2;
  static constexpr double kNetworkBurst = 64;
  static constexpr double kNetworkPerSecond = 32;
  static constexpr int kIpv4NetworkBits = 24;
  static constexpr int kIpv6NetworkBits = 64;
  static constexpr size_t kDefaultCapacity = 1024;

  explicit StunErrorLimiter(size_t capacity = kDefaultCapacity);
  StunErrorLimiter(const StunErrorLimiter&) = delete;
  StunErrorLimiter& operator=(const StunErrorLimiter&) = delete;

  // Whether an error answer may go to `to` at `now_ms`; takes its tokens.
  bool Allow(const UdpAddress& to, int64_t now_ms);
  // Hosts in the table.
  size_t size() const { return hosts_.size(); }
  // Answers refused since the last call, for a summary in the log.
  uint64_t TakeRefused();

  // Whether a STUN message is an error response (RFC 5389 section 6: both
  // class bits set).
  static bool IsErrorResponse(std::span<const uint8_t> stun);

 private:
  // Buckets of one size of prefix, in a table of bounded size.
  class PrefixBuckets {
   public:
    PrefixBuckets(size_t capacity, double burst, double per_second);
    // The bucket of `prefix` (port 0, the bits past the prefix cleared);
    // null when the table is full of buckets still in use.
    TokenBucket* Find(const UdpAddress& prefix, int64_t now_ms);
    size_t size() const { return by_prefix_.size(); }

   private:
    struct Bucket {
      UdpAddress prefix;
      TokenBucket answers;
    };
    using Lru = std::list<Bucket>;  // most recently used first

    const size_t capacity_;
    const double burst_;
    const double per_second_;
    Lru lru_;
    std::unordered_map<UdpAddress, Lru::iterator, UdpAddressHash> by_prefix_;
  };

  PrefixBuckets hosts_;
  PrefixBuckets networks_;
  uint64_t refused_ = 0;
};

}  // namespace webrtc::internal
