#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rtc {

// An IPv4 or IPv6 address, or nil (AF_UNSPEC). A plain value type.
class IPAddress {
 public:
  IPAddress() = default;
  explicit IPAddress(const in_addr& ip4);
  explicit IPAddress(const in6_addr& ip6);
  // An IPv4 address given in host byte order.
  explicit IPAddress(uint32_t ip_in_host_byte_order);

  int family() const { return family_; }
  bool IsNil() const { return family_ == AF_UNSPEC; }
  in_addr ipv4_address() const { return u_.ip4; }
  in6_addr ipv6_address() const { return u_.ip6; }
  uint32_t v4AddressAsHostOrderInteger() const;
  // 4 or 16 bytes; 0 when nil.
  size_t Size() const;
  // "1.2.3.4" or "2001:db8::1"; empty when nil.
  std::string ToString() const;

  bool operator==(const IPAddress& other) const;
  bool operator!=(const IPAddress& other) const { return !(*this == other); }
  bool operator<(const IPAddress& other) const;

 private:
  int family_ = AF_UNSPEC;
  union {
    in_addr ip4;
    in6_addr ip6;
  } u_{};
};

// Parses an IPv4 or IPv6 literal (no brackets, no port).
bool IPFromString(std::string_view text, IPAddress* out);
// 0.0.0.0 or ::
bool IPIsAny(const IPAddress& ip);
bool IPIsLoopback(const IPAddress& ip);

}  // namespace rtc
