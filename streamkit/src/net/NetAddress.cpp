/*
 * Reads and writes the host and port of an IPv4 or IPv6 socket address by casting the storage to
 * the family's type, and resolves names into a NetAddress with getaddrinfo. Each accessor checks
 * the family first; any other family gives false, port 0, no change or an empty string.
 */
#include "net/NetAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

namespace streamkit::net {

bool NetAddress::isMulticast() const {
  if (family() == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    // IN_MULTICAST tests a host-order value, so the stored network-order address is converted
    // first.
    return IN_MULTICAST(ntohl(in->sin_addr.s_addr));
  }
  if (family() == AF_INET6) {
    return IN6_IS_ADDR_MULTICAST(&reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr);
  }
  return false;
}

std::uint16_t NetAddress::port() const {
  if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  if (family() == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  return 0;
}

void NetAddress::setPort(std::uint16_t port) {
  if (family() == AF_INET) reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(port);
  if (family() == AF_INET6) reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(port);
}

std::string NetAddress::toString() const {
  // Zero-filled so that an unknown family returns an empty string.
  char text[INET6_ADDRSTRLEN] = {};
  if (family() == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, text,
              sizeof(text));
  } else if (family() == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, text,
              sizeof(text));
  }
  return text;
}

std::optional<NetAddress> resolve(std::string_view host, std::uint16_t port) {
  // Names longer than 255 characters are rejected before any lookup.
  if (host.empty() || host.size() > 255) return std::nullopt;
  std::string name(host);
  // Brackets around an IPv6 literal such as "[::1]" are stripped; "[]" is only two characters and
  // is passed on unchanged.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
    return std::nullopt;
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> results(found, ::freeaddrinfo);
  const addrinfo* chosen = found;
  // The first IPv4 result wins; if there is none, the first result of any family is used.
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      chosen = ai;
      break;
    }
  }
  NetAddress address;
  std::memcpy(&address.storage, chosen->ai_addr, chosen->ai_addrlen);
  address.length = chosen->ai_addrlen;
  // No service was given to getaddrinfo, so the port is written afterwards in network order.
  address.setPort(port);
  return address;
}

}  // namespace streamkit::net
