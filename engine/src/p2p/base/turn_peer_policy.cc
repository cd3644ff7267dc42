/*
 * Decides from the address alone which peer IPs a relay refuses. It covers IPv4, IPv6 and
 * IPv4-mapped IPv6; any other family counts as restricted.
 */
#include "p2p/base/turn_peer_policy.h"

#include <cstdint>
#include <cstring>

namespace cricket::internal {

namespace {

// ip is in host order, so the first octet is the top byte.
bool IsRestrictedV4(uint32_t ip) {
  const uint8_t first = static_cast<uint8_t>(ip >> 24);
  return first == 0 ||                  // 0.0.0.0/8
         first == 127 ||                // 127.0.0.0/8
         (ip >> 16) == 0xa9fe ||        // 169.254.0.0/16
         (first & 0xf0) == 0xe0 ||      // 224.0.0.0/4
         ip == 0xffffffff;              // limited broadcast
}

}  // namespace

bool IsRestrictedPeerAddress(const rtc::IPAddress& ip) {
  if (ip.family() == AF_INET) return IsRestrictedV4(ip.v4AddressAsHostOrderInteger());
  // A family that is neither IPv4 nor IPv6, including an unset one, is refused rather than
  // allowed.
  if (ip.family() != AF_INET6) return true;
  const in6_addr v6 = ip.ipv6_address();
  const uint8_t* b = v6.s6_addr;
  // This is the ::ffff:0:0/96 prefix. The last four bytes are the IPv4 address, rebuilt below in
  // host order for IsRestrictedV4.
  static const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(b, kMappedPrefix, sizeof(kMappedPrefix)) == 0) {
    return IsRestrictedV4((uint32_t{b[12]} << 24) | (uint32_t{b[13]} << 16) |
                          (uint32_t{b[14]} << 8) | b[15]);
  }
  static const uint8_t kZero[15] = {};
  // Matches only :: and ::1: fifteen zero bytes followed by a last byte of 0 or 1.
  const bool any_or_loopback =
      std::memcmp(b, kZero, sizeof(kZero)) == 0 && (b[15] == 0 || b[15] == 1);
  const bool link_local = b[0] == 0xfe && (b[1] & 0xc0) == 0x80;  // fe80::/10
  const bool multicast = b[0] == 0xff;                             // ff00::/8
  return any_or_loopback || link_local || multicast;
}

}  // namespace cricket::internal
