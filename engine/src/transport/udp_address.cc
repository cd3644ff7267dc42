/*
 * Keeps a UDP endpoint in a zeroed sockaddr_storage that holds only the family, port and address,
 * plus the scope id for IPv6, with length_ zero meaning nil. Both factories end in FromSockaddr,
 * which makes this normalising copy; FromIpAndPort first parses text with inet_pton. Equality and
 * Hash read the same fields, family, port and address and never the scope, so equal addresses
 * always hash alike, as the unordered maps keyed on UdpAddress require. Nil addresses compare
 * equal to each other and hash to zero.
 */
#include "transport/udp_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace webrtc::internal {
namespace {

// These reinterpret the storage by family; callers check family() first.
const sockaddr_in& AsV4(const sockaddr_storage& storage) {
  return reinterpret_cast<const sockaddr_in&>(storage);
}
const sockaddr_in6& AsV6(const sockaddr_storage& storage) {
  return reinterpret_cast<const sockaddr_in6&>(storage);
}

uint64_t Mix(uint64_t value) {
  // The finaliser of a 64-bit multiplicative hash: spreads every input bit.
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdULL;
  value ^= value >> 33;
  value *= 0xc4ceb9fe1a85ec53ULL;
  value ^= value >> 33;
  return value;
}

}  // namespace

std::optional<UdpAddress> UdpAddress::FromSockaddr(const sockaddr* address,
                                                   socklen_t length) {
  // A null pointer, a length too short for its family, or any family other than IPv4 and IPv6
  // gives nullopt.
  if (!address)
    return std::nullopt;
  UdpAddress result;
  // Only the family, address and port are kept, so that two addresses equal
  // by value are also equal byte for byte.
  if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in v4;
    // memcpy reads exactly sizeof(sockaddr_in) bytes, which the length check above guarantees the
    // caller's buffer holds.
    std::memcpy(&v4, address, sizeof(v4));
    auto& out = reinterpret_cast<sockaddr_in&>(result.storage_);
    out.sin_family = AF_INET;
    out.sin_port = v4.sin_port;
    out.sin_addr = v4.sin_addr;
    result.length_ = sizeof(sockaddr_in);
    return result;
  }
  if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 v6;
    std::memcpy(&v6, address, sizeof(v6));
    auto& out = reinterpret_cast<sockaddr_in6&>(result.storage_);
    out.sin6_family = AF_INET6;
    out.sin6_port = v6.sin6_port;
    out.sin6_addr = v6.sin6_addr;
    // Link-local peers need their interface to be reachable; the scope is
    // kept for sending but not compared.
    out.sin6_scope_id = v6.sin6_scope_id;
    result.length_ = sizeof(sockaddr_in6);
    return result;
  }
  return std::nullopt;
}

std::optional<UdpAddress> UdpAddress::FromIpAndPort(std::string_view ip,
                                                    uint16_t port) {
  // Brackets are stripped, so "[::1]" becomes "::1".
  if (ip.size() >= 2 && ip.front() == '[' && ip.back() == ']')
    ip = ip.substr(1, ip.size() - 2);
  // Text of INET6_ADDRSTRLEN characters or more cannot be an address inet_pton accepts.
  if (ip.empty() || ip.size() >= INET6_ADDRSTRLEN)
    return std::nullopt;
  const std::string text(ip);
  sockaddr_storage storage{};
  // IPv4 is tried first; "::1" fails it and is parsed as IPv6 below. Both end in FromSockaddr, so
  // parsed and received addresses get the same normalised storage.
  if (inet_pton(AF_INET, text.c_str(),
                &reinterpret_cast<sockaddr_in&>(storage).sin_addr) == 1) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    return FromSockaddr(reinterpret_cast<const sockaddr*>(&v4), sizeof(v4));
  }
  if (inet_pton(AF_INET6, text.c_str(),
                &reinterpret_cast<sockaddr_in6&>(storage).sin6_addr) == 1) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    return FromSockaddr(reinterpret_cast<const sockaddr*>(&v6), sizeof(v6));
  }
  return std::nullopt;
}

const sockaddr* UdpAddress::sockaddr_ptr() const {
  return reinterpret_cast<const sockaddr*>(&storage_);
}

socklen_t UdpAddress::sockaddr_length() const {
  return length_;
}

int UdpAddress::family() const {
  return length_ == 0 ? AF_UNSPEC : storage_.ss_family;
}

uint16_t UdpAddress::port() const {
  switch (family()) {
    case AF_INET:
      return ntohs(AsV4(storage_).sin_port);
    case AF_INET6:
      return ntohs(AsV6(storage_).sin6_port);
    default:
      return 0;
  }
}

UdpAddress UdpAddress::WithPort(uint16_t port) const {
  // A nil address comes back unchanged.
  UdpAddress result = *this;
  switch (family()) {
    case AF_INET:
      reinterpret_cast<sockaddr_in&>(result.storage_).sin_port = htons(port);
      break;
    case AF_INET6:
      reinterpret_cast<sockaddr_in6&>(result.storage_).sin6_port = htons(port);
      break;
    default:
      break;
  }
  return result;
}

std::string UdpAddress::ip() const {
  char text[INET6_ADDRSTRLEN] = {};
  switch (family()) {
    case AF_INET:
      inet_ntop(AF_INET, &AsV4(storage_).sin_addr, text, sizeof(text));
      return text;
    case AF_INET6:
      inet_ntop(AF_INET6, &AsV6(storage_).sin6_addr, text, sizeof(text));
      return text;
    default:
      return {};
  }
}

std::string UdpAddress::ToString() const {
  switch (family()) {
    case AF_INET:
      return ip() + ":" + std::to_string(port());
    case AF_INET6:
      return "[" + ip() + "]:" + std::to_string(port());
    default:
      return {};
  }
}

// sin6_scope_id is not compared, so one link-local address seen with two scope ids is a single
// key.
bool UdpAddress::operator==(const UdpAddress& other) const {
  if (family() != other.family())
    return false;
  switch (family()) {
    case AF_INET:
      return AsV4(storage_).sin_port == AsV4(other.storage_).sin_port &&
             AsV4(storage_).sin_addr.s_addr ==
                 AsV4(other.storage_).sin_addr.s_addr;
    case AF_INET6:
      return AsV6(storage_).sin6_port == AsV6(other.storage_).sin6_port &&
             std::memcmp(&AsV6(storage_).sin6_addr,
                         &AsV6(other.storage_).sin6_addr,
                         sizeof(in6_addr)) == 0;
    default:
      return true;  // both nil
  }
}

size_t UdpAddress::Hash() const {
  switch (family()) {
    case AF_INET: {
      const sockaddr_in& v4 = AsV4(storage_);
      // The 32-bit address above the 16-bit port gives a distinct 48-bit value per endpoint before
      // mixing; both fields stay in network byte order, which is the same for equal addresses.
      return static_cast<size_t>(
          Mix((uint64_t{v4.sin_addr.s_addr} << 16) | v4.sin_port));
    }
    case AF_INET6: {
      const sockaddr_in6& v6 = AsV6(storage_);
      // The two address halves are mixed in turn, with the port above bit 48 and the family folded
      // into the low half.
      uint64_t high = 0;
      uint64_t low = 0;
      std::memcpy(&high, v6.sin6_addr.s6_addr, 8);
      std::memcpy(&low, v6.sin6_addr.s6_addr + 8, 8);
      return static_cast<size_t>(
          Mix(high ^ Mix(low ^ (uint64_t{v6.sin6_port} << 48) ^ AF_INET6)));
    }
    default:
      return 0;
  }
}

}  // namespace webrtc::internal
