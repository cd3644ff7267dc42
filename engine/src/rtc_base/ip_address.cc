/*
 * IPAddress holds an IPv4 or IPv6 address in network byte order, in a union tagged by family. The
 * free functions parse text with inet_pton and classify addresses. Equality and ordering compare
 * the family first, so addresses of different families are never equal, and two addresses of
 * neither family compare equal.
 */
#include "rtc_base/ip_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace rtc {

IPAddress::IPAddress(const in_addr& ip4) : family_(AF_INET) {
  u_.ip4 = ip4;
}

IPAddress::IPAddress(const in6_addr& ip6) : family_(AF_INET6) {
  u_.ip6 = ip6;
}

IPAddress::IPAddress(uint32_t ip_in_host_byte_order) : family_(AF_INET) {
  u_.ip4.s_addr = htonl(ip_in_host_byte_order);
}

uint32_t IPAddress::v4AddressAsHostOrderInteger() const {
  // IPv6 and unset addresses give 0, the same value as 0.0.0.0.
  return family_ == AF_INET ? ntohl(u_.ip4.s_addr) : 0;
}

size_t IPAddress::Size() const {
  switch (family_) {
    case AF_INET:
      return sizeof(in_addr);
    case AF_INET6:
      return sizeof(in6_addr);
    default:
      return 0;
  }
}

std::string IPAddress::ToString() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  if (family_ == AF_INET) {
    inet_ntop(AF_INET, &u_.ip4, buffer, sizeof(buffer));
  } else if (family_ == AF_INET6) {
    inet_ntop(AF_INET6, &u_.ip6, buffer, sizeof(buffer));
  }
  // An address of neither family yields an empty string, because the buffer starts zeroed.
  return buffer;
}

bool IPAddress::operator==(const IPAddress& other) const {
  if (family_ != other.family_)
    return false;
  if (family_ == AF_INET)
    return u_.ip4.s_addr == other.u_.ip4.s_addr;
  if (family_ == AF_INET6)
    return std::memcmp(&u_.ip6, &other.u_.ip6, sizeof(in6_addr)) == 0;
  return true;
}

bool IPAddress::operator<(const IPAddress& other) const {
  if (family_ != other.family_)
    return family_ < other.family_;
  if (family_ == AF_INET)
    return v4AddressAsHostOrderInteger() < other.v4AddressAsHostOrderInteger();
  if (family_ == AF_INET6)
    return std::memcmp(&u_.ip6, &other.u_.ip6, sizeof(in6_addr)) < 0;
  return false;
}

bool IPFromString(std::string_view text, IPAddress* out) {
  // inet_pton wants a terminated string; no literal is longer than
  // INET6_ADDRSTRLEN.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN)
    return false;
  char buffer[INET6_ADDRSTRLEN] = {};
  std::memcpy(buffer, text.data(), text.size());
  in_addr ip4;
  // IPv4 syntax is tried first, then IPv6; out is left untouched when both fail.
  if (inet_pton(AF_INET, buffer, &ip4) == 1) {
    *out = IPAddress(ip4);
    return true;
  }
  in6_addr ip6;
  if (inet_pton(AF_INET6, buffer, &ip6) == 1) {
    *out = IPAddress(ip6);
    return true;
  }
  return false;
}

bool IPIsAny(const IPAddress& ip) {
  if (ip.family() == AF_INET)
    return ip.v4AddressAsHostOrderInteger() == 0;
  if (ip.family() == AF_INET6) {
    const in6_addr any = IN6ADDR_ANY_INIT;
    const in6_addr value = ip.ipv6_address();
    return std::memcmp(&value, &any, sizeof(any)) == 0;
  }
  return false;
}

bool IPIsLoopback(const IPAddress& ip) {
  if (ip.family() == AF_INET)
    return (ip.v4AddressAsHostOrderInteger() >> 24) == 127;
  if (ip.family() == AF_INET6) {
    const in6_addr value = ip.ipv6_address();
    return IN6_IS_ADDR_LOOPBACK(&value);
  }
  return false;
}

}  // namespace rtc
